// The parts of Files.h that are the same on every system, written on top of
// each system's opens and reads.
#include "platform/Files.h"

bool ReadRegularFile(const std::filesystem::path& path, uint64_t limit, std::vector<uint8_t>& out, int& err) {
  out.clear();
  err = 0;
  const UniqueFd fd = OpenRegularFileForReading(path, err);
  if (!fd.Valid()) return false;
  std::vector<uint8_t> piece(size_t{1} << 16);
  for (;;) {
    const int64_t n = FileRead(fd, piece.data(), piece.size(), err);
    if (n == 0) return true;
    if (n < 0 || out.size() + static_cast<uint64_t>(n) > limit) {
      out.clear();
      return false;
    }
    out.insert(out.end(), piece.begin(), piece.begin() + n);
  }
}
