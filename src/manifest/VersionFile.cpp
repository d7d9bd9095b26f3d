/*
 * Stores the accepted version and the learned keys as two small text files in the folder of the
 * state file. A missing file reads as version 0 or as no keys, while content that does not parse
 * throws, so damage is never taken for a first start. The readers fetch slightly more than a valid
 * file can hold, which lets them notice one that is too long. The writers hand the whole text to
 * one durable write.
 */
#include "manifest/VersionFile.h"

#include <algorithm>
#include <cstring>
#include <optional>

#include "manifest/ManifestTrust.h"
#include "manifest/StateFile.h"
#include "platform/Error.h"
#include "platform/Files.h"
#include "platform/UniqueFd.h"
#include "platform/Utf.h"

std::string VersionFilePath(const std::string& launcherFolder, std::u16string_view gameExe) {
  std::string path = StateFilePath(launcherFolder, gameExe);
  // StateFilePath ends in "data.dat" for any input, so this leaves the bare folder part.
  path.resize(path.size() - std::strlen("data.dat"));
  return path + std::string(kVersionFileName);
}

uint64_t ReadAcceptedVersion(const std::string& path) {
  int err = 0;
  UniqueFd fd = OpenFileForReading(PathFromUtf8(path), err);
  if (!fd.Valid()) {
    if (IsNotFound(err)) return 0;
    throw LauncherError("Cannot open " + path + ": " + ErrorText(err));
  }
  // The longest 64-bit number has 20 digits; with its line feed that is 21 bytes, well below 32.
  char buf[32];
  size_t got = 0;
  for (;;) {
    const int64_t n = FileRead(fd, buf + got, sizeof buf - got, err);
    if (n < 0) throw LauncherError("Cannot read " + path + ": " + ErrorText(err));
    // Stopping at a full buffer also keeps the next read from asking for 0 bytes.
    if (n == 0 || (got += static_cast<size_t>(n)) == sizeof buf) break;
  }
  std::string_view text(buf, got);
  if (!text.empty() && text.back() == '\n') text.remove_suffix(1);
  // A full buffer may be only the start of a longer file, so it is refused without parsing.
  const auto version = got < sizeof buf ? ParseManifestVersion(text) : std::nullopt;
  if (!version)
    throw LauncherError("The file " + path +
                        " does not hold the version of an update list; it was not written by this launcher.");
  return *version;
}

namespace {

void WriteSmallFile(const std::string& path, const std::string& text) {
  WriteFileDurablyOrThrow(PathFromUtf8(path), text, std::nullopt);
}

// The whole of a small file; nullopt when it does not exist; LauncherError
// naming it when it cannot be read or holds more than limit bytes.
std::optional<std::string> ReadSmallFile(const std::string& path, size_t limit) {
  int err = 0;
  UniqueFd fd = OpenFileForReading(PathFromUtf8(path), err);
  if (!fd.Valid()) {
    if (IsNotFound(err)) return std::nullopt;
    throw LauncherError("Cannot open " + path + ": " + ErrorText(err));
  }
  // The one extra byte tells a file of exactly limit bytes from a longer one, without reading the
  // rest.
  std::string text(limit + 1, '\0');
  size_t got = 0;
  for (;;) {
    const int64_t n = FileRead(fd, text.data() + got, text.size() - got, err);
    if (n < 0) throw LauncherError("Cannot read " + path + ": " + ErrorText(err));
    if (n == 0 || (got += static_cast<size_t>(n)) == text.size()) break;
  }
  if (got > limit) throw LauncherError("The file " + path + " is larger than this launcher ever writes it.");
  text.resize(got);
  return text;
}

}  // namespace

void WriteAcceptedVersion(const std::string& path, uint64_t version) {
  WriteSmallFile(path, std::to_string(version) + "\n");
}

// versionPath must end in kVersionFileName, as VersionFilePath makes it: the name is cut off by
// its length, without comparing it.
std::string LearnedKeysPath(const std::string& versionPath) {
  return versionPath.substr(0, versionPath.size() - kVersionFileName.size()) + std::string(kLearnedKeysFileName);
}

std::vector<ManifestKey> ReadLearnedKeys(const std::string& path) {
  // 65 is one line: 64 digits and the line feed.
  const auto text = ReadSmallFile(path, kMaxManifestKeys * 65);
  if (!text) return {};
  // One key a line: the list's own spelling with line feeds for spaces.
  std::string list = *text;
  // A space must be refused here: once the line feeds have become spaces, it would pass for a
  // separator.
  if (list.empty() || list.back() != '\n' || list.find(' ') != std::string::npos)
    throw LauncherError("The file " + path + " does not hold the keys of update lists; it was not written by this launcher.");
  // The last line feed ends a line and separates nothing; left in, it would become a trailing
  // space in the list.
  list.pop_back();
  std::replace(list.begin(), list.end(), '\n', ' ');
  const auto keys = ParseKeyList(list);
  if (!keys)
    throw LauncherError("The file " + path + " does not hold the keys of update lists; it was not written by this launcher.");
  return *keys;
}

// The reverse of ReadLearnedKeys: the separating spaces become line feeds, and one more closes the
// last line.
void WriteLearnedKeys(const std::string& path, const std::vector<ManifestKey>& keys) {
  std::string text = FormatKeyList(keys);
  std::replace(text.begin(), text.end(), ' ', '\n');
  WriteSmallFile(path, text + "\n");
}
