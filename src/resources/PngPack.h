#pragma once
// The skin image pack: plain content C (PNG streams, then a table of 12-byte
// entries) stored XORed with its own SHA-1 digest T, repeated every 20
// bytes, followed by T. Stored at integer identifier kPackResourceId.
//
// The pack stays free of any image library: GetImage hands out the bytes
// from the entry's offset to the end of the content, and the PNG reader of
// the window layer stops at the image's end chunk.
#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <utility>
#include <vector>

class ResourceBundle;

struct TEntry {
  int32_t Number = 0;
  int32_t Reserved = 0;
  int32_t Offset = 0;
};

class TPngPack {
 public:
  TPngPack() = default;

  // Replaces content and index by those of the bundle's resource id. false
  // when the resource is missing, fails the digest, or is malformed (the
  // caller ends the process with exit code 1); the pack is then empty.
  // Identifier 0 is the null identifier: nothing happens and it returns true.
  bool LoadFromResource(const ResourceBundle& bundle, int32_t id);
  // The same for stored pack bytes.
  bool LoadFromBytes(std::span<const uint8_t> stored);

  // The PNG bytes of the image with that number, from its offset to the end
  // of the content (valid until the next load or destruction). The entry
  // stored later in the table wins. Throws LauncherError("No such image!").
  std::span<const uint8_t> GetImage(int32_t number) const;

  // The entries in the order read: the last table entry first.
  const std::vector<TEntry>& Index() const { return index_; }
  const std::vector<uint8_t>& Content() const { return content_; }

 private:
  std::vector<uint8_t> content_;
  std::vector<TEntry> index_;
};

// SHA-1 (FIPS 180-4) through OpenSSL's EVP interface.
std::array<uint8_t, 20> Sha1(std::span<const uint8_t> data);

// The writer's side: stored pack bytes for the images in the given order
// (the first one lands at offset 0). Throws LauncherError when there are no
// images, an image is empty, or the content would exceed 1 GiB.
std::vector<uint8_t> BuildPngPack(const std::vector<std::pair<int32_t, std::vector<uint8_t>>>& images);

// Length of the PNG stream at the start of data (signature, chunks, up to and
// including IEND), 0 when it is not a complete PNG stream.
size_t PngStreamLength(std::span<const uint8_t> data);
