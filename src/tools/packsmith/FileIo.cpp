/*
 * Reads whole files into memory and passes writes on to the platform's durable write.
 */
#include "tools/packsmith/FileIo.h"

#include <fstream>
#include <string>

#include "platform/Error.h"
#include "platform/Files.h"

std::vector<uint8_t> ReadWholeFile(const std::filesystem::path& file) {
  // Binary mode keeps the bytes as stored, without line-end translation.
  std::ifstream in(file, std::ios::binary);
  if (!in) throw LauncherError("Cannot open " + file.string());
  // The extra parentheses stop this from being parsed as a function declaration.
  std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) throw LauncherError("Cannot read " + file.string());
  return bytes;
}

void WriteFileAtomic(const std::filesystem::path& file, std::span<const uint8_t> bytes,
                     std::filesystem::perms mode) {
  WriteFileDurablyOrThrow(file, bytes, mode);
}
