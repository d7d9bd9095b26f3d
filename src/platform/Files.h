#pragma once
// Single files by path, on the platform's own calls, for the engine and the
// tools. Paths are std::filesystem::path (wide on Windows); make them from
// UTF-8 text with PathFromUtf8, never from a plain std::string, which
// Windows would read in its ANSI code page.
//
// Every call that can fail returns false / an invalid UniqueFd / -1 and sets
// err to the system's error code: errno on POSIX, GetLastError's code on
// Windows. Captions show it in decimal; ErrorText puts it in words.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "platform/UniqueFd.h"

std::filesystem::path PathFromUtf8(std::string_view utf8);
std::string PathToUtf8(const std::filesystem::path& path);
// The same with "/" between names on every platform.
std::string GenericPathToUtf8(const std::filesystem::path& path);

// The system's words for an error code.
std::string ErrorText(int err);
// The error said that the file or a folder on its way does not exist.
bool IsNotFound(int err);

// The code of "access denied" (EACCES, ERROR_ACCESS_DENIED).
int AccessDeniedError();
// The code of "not a file this call takes" (EINVAL, ERROR_INVALID_PARAMETER):
// a folder, a FIFO or a device where a regular file was asked for.
int NotARegularFileError();
// The code of "a folder is where a file goes" (EISDIR, ERROR_DIRECTORY).
int FolderInTheWayError();
// The error said that another process holds a lock (GameFolder::TryLock).
bool IsLockedByOther(int err);

// Opens an existing regular file for reading without blocking on what is
// not one: a FIFO, a device or a folder under the name is refused with the
// code of "invalid argument".
UniqueFd OpenRegularFileForReading(const std::filesystem::path& path, int& err);
#ifndef _WIN32
// The tail of every such open on POSIX: fd was opened non-blocking (so that
// a FIFO does not wait for a writer); it is kept, blocking again, only when
// it is a regular file (else err = EINVAL).
UniqueFd KeepRegularFile(UniqueFd fd, int& err);
#endif
// Opens an existing file for reading.
UniqueFd OpenFileForReading(const std::filesystem::path& path, int& err);
// Creates the file for writing, or empties the one that is there.
UniqueFd CreateFileForWriting(const std::filesystem::path& path, int& err);
// Creates a new file for writing; an existing name, a link included, is
// refused (IsAlreadyThere). mode: the permission bits on POSIX, beyond the
// umask; Windows keeps the folder's inherited access rules.
UniqueFd CreateNewFile(const std::filesystem::path& path, std::filesystem::perms mode, int& err);
bool IsAlreadyThere(int err);
// The file's permission bits (POSIX); none on Windows, whose access rules
// are not bits.
std::optional<std::filesystem::perms> FilePermissions(const UniqueFd& fd);
// Reads up to n bytes: how many (0 at the end of the file), or -1.
int64_t FileRead(const UniqueFd& fd, void* data, size_t n, int& err);
// Reads up to n bytes at offset without moving the file position: how many
// (fewer only at the end of the file), or -1.
int64_t FileReadAt(const UniqueFd& fd, void* data, size_t n, uint64_t offset, int& err);
// Writes all n bytes; a short write of a full disk is an error.
bool FileWriteAll(const UniqueFd& fd, const void* data, size_t n, int& err);
// Waits until what was written reaches the disk.
bool FileFlush(const UniqueFd& fd, int& err);
// Closes the file; a delayed write error shows up here.
bool FileClose(UniqueFd& fd, int& err);
// Gives the file the permission bits (POSIX); Windows has none to give.
bool FileSetPermissions(const UniqueFd& fd, std::filesystem::perms mode, int& err);

// Whether the file system takes names that differ only in letter case for
// one file (Windows), so that such a name is the same file as another.
bool FileNamesIgnoreCase();

// Renames from over to, replacing an existing file in one step.
bool RenameOver(const std::filesystem::path& from, const std::filesystem::path& to, int& err);
bool RemoveFile(const std::filesystem::path& path, int& err);
// Makes the renames and writes beneath folder durable.
bool FlushFolder(const std::filesystem::path& folder, int& err);
