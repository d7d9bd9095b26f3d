#include "tools/packsmith/FileIo.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <string>
#include <utility>

#include "platform/Error.h"
#include "platform/UniqueFd.h"

namespace {

std::string Why() { return std::strerror(errno); }

}  // namespace

std::vector<uint8_t> ReadWholeFile(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) throw LauncherError("Cannot open " + file.string());
  std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) throw LauncherError("Cannot read " + file.string());
  return bytes;
}

void WriteFileAtomic(const std::filesystem::path& file, std::span<const uint8_t> bytes,
                     std::filesystem::perms mode) {
  std::string temp = file.string() + ".XXXXXX";
  UniqueFd fd(::mkstemp(temp.data()));
  if (fd.Get() < 0) throw LauncherError("Cannot create a temporary file beside " + file.string() + ": " + Why());
  auto fail = [&](const std::string& what) {
    const std::string why = Why();
    ::unlink(temp.c_str());
    throw LauncherError(what + " " + file.string() + ": " + why);
  };
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd.Get(), bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      fail("Cannot write");
    }
    done += static_cast<size_t>(n);
  }
  if (::fchmod(fd.Get(), static_cast<mode_t>(mode) & 07777) != 0) fail("Cannot set the mode of");
  if (::fsync(fd.Get()) != 0) fail("Cannot flush");
  if (!fd.Reset()) fail("Cannot write");
  if (::rename(temp.c_str(), file.c_str()) != 0) fail("Cannot replace");
}
