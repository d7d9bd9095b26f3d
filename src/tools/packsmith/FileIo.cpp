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

namespace {

std::string Why() { return std::strerror(errno); }

class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  int release() { return std::exchange(fd_, -1); }

 private:
  int fd_;
};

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
  Fd fd(::mkstemp(temp.data()));
  if (fd.get() < 0) throw LauncherError("Cannot create a temporary file beside " + file.string() + ": " + Why());
  auto fail = [&](const std::string& what) {
    const std::string why = Why();
    ::unlink(temp.c_str());
    throw LauncherError(what + " " + file.string() + ": " + why);
  };
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd.get(), bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      fail("Cannot write");
    }
    done += static_cast<size_t>(n);
  }
  if (::fchmod(fd.get(), static_cast<mode_t>(mode) & 07777) != 0) fail("Cannot set the mode of");
  if (::fsync(fd.get()) != 0) fail("Cannot flush");
  if (::close(fd.release()) != 0) fail("Cannot write");
  if (::rename(temp.c_str(), file.c_str()) != 0) fail("Cannot replace");
}
