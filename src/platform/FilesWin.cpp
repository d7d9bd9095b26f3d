/*
 * Does the file work with Win32 calls while callers hold C runtime descriptors. AdoptHandle turns
 * each newly opened handle into a descriptor, and HandleOf gets the handle back for reading,
 * writing and flushing. Paths and messages pass between UTF-8 and UTF-16 at this border. Errors
 * are GetLastError codes, or a fixed system code where Windows supplies none. Durable writes rely
 * on share modes in place of locks: an open temporary cannot be deleted.
 */
#include <fcntl.h>
#include <io.h>

#include <algorithm>
#include <limits>

#include "platform/Files.h"
#include "platform/WinHandle.h"

// The handle is only borrowed: it still belongs to fd and must not be closed by the caller. An
// invalid fd is answered here, because _get_osfhandle would pass it to the runtime's invalid
// parameter handler.
HANDLE HandleOf(const UniqueFd& fd) {
  return fd.Valid() ? reinterpret_cast<HANDLE>(::_get_osfhandle(fd.Get())) : INVALID_HANDLE_VALUE;
}

// Takes ownership of handle: closing the returned descriptor closes it too, and on failure it is
// closed here. Call it straight after CreateFileW, since it reads that call's GetLastError.
UniqueFd AdoptHandle(HANDLE handle, int& err) {
  if (handle == INVALID_HANDLE_VALUE) {
    err = static_cast<int>(::GetLastError());
    return UniqueFd();
  }
  const int fd = ::_open_osfhandle(reinterpret_cast<intptr_t>(handle), _O_BINARY);
  if (fd < 0) {
    // The runtime reports this failure through errno, which is not a Windows code, so the matching
    // system code is set instead.
    err = ERROR_TOO_MANY_OPEN_FILES;
    ::CloseHandle(handle);
    return UniqueFd();
  }
  return UniqueFd(fd);
}

std::wstring WideFromUtf8(std::string_view utf8) {
  // The conversion call treats a length of zero as an error, so empty text returns early.
  if (utf8.empty()) return {};
  // The first call only measures and the second one fills the buffer. The two UTF-8 bytes of "é"
  // give n = 1.
  const int n = ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
  std::wstring out(static_cast<size_t>(n), L'\0');
  ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), out.data(), n);
  return out;
}

std::string Utf8FromWide(std::wstring_view wide) {
  if (wide.empty()) return {};
  // Measured first in the same way, now counting bytes: one UTF-16 unit "é" gives n = 2.
  const int n = ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<size_t>(n), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), out.data(), n, nullptr, nullptr);
  return out;
}

std::filesystem::path PathFromUtf8(std::string_view utf8) { return std::filesystem::path(WideFromUtf8(utf8)); }
std::string PathToUtf8(const std::filesystem::path& path) { return Utf8FromWide(path.native()); }
std::string GenericPathToUtf8(const std::filesystem::path& path) { return Utf8FromWide(path.generic_wstring()); }

std::string ErrorText(int err) {
  wchar_t* text = nullptr;
  // The system allocates the buffer and stores its address in text, hence the cast of a pointer to
  // a pointer and the LocalFree below. IGNORE_INSERTS leaves placeholders such as %1 as they are,
  // because no arguments are passed for them.
  const DWORD n = ::FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                                   nullptr, static_cast<DWORD>(err), 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  // A code without a system message becomes "error <number>". The loop below trims the end, so
  // "Access is denied.\r\n" becomes "Access is denied" and fits into a longer message.
  std::wstring words = n ? std::wstring(text, n) : L"error " + std::to_wstring(err);
  if (text) ::LocalFree(text);
  while (!words.empty() && (words.back() == L'\n' || words.back() == L'\r' || words.back() == L'.')) words.pop_back();
  return Utf8FromWide(words);
}

bool IsNotFound(int err) { return err == ERROR_FILE_NOT_FOUND || err == ERROR_PATH_NOT_FOUND; }

namespace {

// Others may read and replace a file we hold open, as on POSIX.
constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

}  // namespace

int AccessDeniedError() { return ERROR_ACCESS_DENIED; }
int NotARegularFileError() { return ERROR_INVALID_PARAMETER; }
int FolderInTheWayError() { return ERROR_DIRECTORY; }
bool IsLockedByOther(int err) { return err == ERROR_LOCK_VIOLATION || err == ERROR_SHARING_VIOLATION; }

UniqueFd OpenRegularFileForReading(const std::filesystem::path& path, int& err) {
  // BACKUP_SEMANTICS lets the open succeed on a folder, so that the check below refuses it with
  // the promised code instead of "access denied".
  UniqueFd fd = AdoptHandle(::CreateFileW(path.c_str(), GENERIC_READ, kShareAll, nullptr, OPEN_EXISTING,
                                          FILE_FLAG_SEQUENTIAL_SCAN | FILE_FLAG_BACKUP_SEMANTICS, nullptr),
                            err);
  if (!fd.Valid()) return fd;
  BY_HANDLE_FILE_INFORMATION info{};
  // The type test turns away pipes and character devices; a folder counts as a disk file, so its
  // attribute is tested as well.
  if (::GetFileType(HandleOf(fd)) != FILE_TYPE_DISK || !::GetFileInformationByHandle(HandleOf(fd), &info) ||
      (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) {
    err = ERROR_INVALID_PARAMETER;
    return UniqueFd();
  }
  return fd;
}

UniqueFd OpenFileForReading(const std::filesystem::path& path, int& err) {
  HANDLE h = ::CreateFileW(path.c_str(), GENERIC_READ, kShareAll, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  return AdoptHandle(h, err);
}

UniqueFd CreateFileForWriting(const std::filesystem::path& path, int& err) {
  // When CREATE_ALWAYS empties an existing file it succeeds and still sets ERROR_ALREADY_EXISTS.
  // AdoptHandle judges by the handle, so that is not taken for a failure.
  HANDLE h = ::CreateFileW(path.c_str(), GENERIC_WRITE, kShareAll, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  return AdoptHandle(h, err);
}

UniqueFd CreateNewFile(const std::filesystem::path& path, std::filesystem::perms, int& err) {
  // CREATE_NEW fails on any existing name, a symbolic link included.
  HANDLE h = ::CreateFileW(path.c_str(), GENERIC_WRITE, kShareAll, nullptr, CREATE_NEW,
                           FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  return AdoptHandle(h, err);
}

bool IsAlreadyThere(int err) { return err == ERROR_FILE_EXISTS || err == ERROR_ALREADY_EXISTS; }

// An empty result passed on as the mode of a durable write means the default access rules.
std::optional<std::filesystem::perms> FilePermissions(const UniqueFd&) { return std::nullopt; }

int64_t FileReadAt(const UniqueFd& fd, void* data, size_t n, uint64_t offset, int& err) {
  size_t done = 0;
  while (done < n) {
    OVERLAPPED at{};
    const uint64_t where = offset + done;
    // The 64-bit offset goes in as two halves: 4294967312 (2^32 + 16) gives Offset 16 and
    // OffsetHigh 1.
    at.Offset = static_cast<DWORD>(where);
    at.OffsetHigh = static_cast<DWORD>(where >> 32);
    DWORD got = 0;
    // ReadFile counts in 32 bits, so a larger request is cut here and the loop fetches the rest.
    const DWORD want = static_cast<DWORD>(std::min<size_t>(n - done, std::numeric_limits<DWORD>::max()));
    if (!::ReadFile(HandleOf(fd), static_cast<char*>(data) + done, want, &got, &at)) {
      err = static_cast<int>(::GetLastError());
      // With an explicit offset, the end of the file can arrive as an error. The bytes read so far
      // are still returned and err keeps this code, so callers must go by the return value.
      if (err == ERROR_HANDLE_EOF) break;
      return -1;
    }
    if (got == 0) break;
    done += got;
  }
  return static_cast<int64_t>(done);
}

int64_t FileRead(const UniqueFd& fd, void* data, size_t n, int& err) {
  DWORD got = 0;
  // A request beyond 32 bits is shortened, which is allowed because the caller gets the real
  // count.
  const DWORD want = static_cast<DWORD>(std::min<size_t>(n, std::numeric_limits<DWORD>::max()));
  if (::ReadFile(HandleOf(fd), data, want, &got, nullptr)) return got;
  err = static_cast<int>(::GetLastError());
  // A pipe whose writing end has closed has no more data, which counts as the end of the file.
  if (err == ERROR_BROKEN_PIPE || err == ERROR_HANDLE_EOF) return 0;
  return -1;
}

bool FileWriteAll(const UniqueFd& fd, const void* data, size_t n, int& err) {
  const char* p = static_cast<const char*>(data);
  while (n > 0) {
    DWORD done = 0;
    // WriteFile also counts in 32 bits, so large buffers go out in pieces of at most 1 GiB.
    const DWORD piece = static_cast<DWORD>(std::min<size_t>(n, 1u << 30));
    if (!::WriteFile(HandleOf(fd), p, piece, &done, nullptr)) {
      err = static_cast<int>(::GetLastError());
      return false;
    }
    // Success with nothing written would repeat forever, so it counts as a full disk.
    if (done == 0) {
      err = ERROR_DISK_FULL;
      return false;
    }
    p += done;
    n -= done;
  }
  return true;
}

bool FileFlush(const UniqueFd& fd, int& err) {
  if (::FlushFileBuffers(HandleOf(fd))) return true;
  err = static_cast<int>(::GetLastError());
  return false;
}

bool FileClose(UniqueFd& fd, int& err) {
  if (fd.Reset()) return true;
  // The runtime's close reports through errno, so a fixed Windows code is given here.
  err = ERROR_INVALID_HANDLE;
  return false;
}

// Reports success, so that code shared with POSIX can call it without a special case.
bool FileSetPermissions(const UniqueFd&, std::filesystem::perms, int&) { return true; }

bool FileNamesIgnoreCase() { return true; }

bool RenameOver(const std::filesystem::path& from, const std::filesystem::path& to, int& err) {
  // WRITE_THROUGH returns only once the move is on the disk, which is why FlushRenameIn has
  // nothing to do. Copying is not allowed for, so a move to another volume fails instead of
  // turning into a copy that readers could see half done.
  if (::MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) return true;
  err = static_cast<int>(::GetLastError());
  return false;
}

bool RemoveFile(const std::filesystem::path& path, int& err) {
  if (::DeleteFileW(path.c_str())) return true;
  err = static_cast<int>(::GetLastError());
  return false;
}

// Each file was flushed before its rename, and the renames were written
// through: nothing is left to flush for the folder.
bool FlushFolder(const std::filesystem::path&, int&) { return true; }

namespace durable_detail {

// A live writer's handle shares no deletion, so RemoveIfAbandoned's delete
// fails on it; a crashed writer's handle went with its process.
UniqueFd CreateHeldTemporary(const std::filesystem::path& path, std::optional<std::filesystem::perms>, int& err) {
  // CREATE_NEW fails on any existing name, a symbolic link included.
  HANDLE h = ::CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_NEW,
                           FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  return AdoptHandle(h, err);
}

void RemoveIfAbandoned(const std::filesystem::path& path) {
  // These are the attributes of the name itself, so a link shows as a reparse point and is left
  // alone, whatever it points to.
  const DWORD attributes = ::GetFileAttributesW(path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)))
    return;
  ::DeleteFileW(path.c_str());
}

bool FlushRenameIn(const std::filesystem::path&, int&) { return true; }

}  // namespace durable_detail
