#pragma once
// The resources a deployment carries, appended to the launcher's own
// executable file by packsmith and read back from the running executable.
//
// File layout: [executable][payload][index][footer]. The 32-byte footer at
// the very end holds the payload's and the index's absolute offsets, the
// entry count, a format version and the magic "KVRBNDL1" in its last 8 bytes.
// Each index entry is a kind byte (1 integer identifier, 2 name, 3 string),
// the key (int32, or uint16 length + UTF-8 name), and the data's offset
// within the payload and its size (uint64 each). Integers are little-endian.
// A file whose last 8 bytes are not the magic carries no bundle. Code
// signing (Authenticode) appends a certificate table after the footer; the
// reader then looks for the footer just before that table.
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

class ResourceBundle {
 public:
  // An empty bundle (a launcher without resources), or one to fill with Put.
  ResourceBundle() = default;

  // The bundle at the end of the file: empty when the file carries none;
  // LauncherError naming the file when it cannot be read or the bundle is
  // truncated or corrupt.
  static ResourceBundle FromFile(const std::filesystem::path& exe);
  // The same for a file image already in memory; fileName goes into messages.
  static ResourceBundle FromImage(std::span<const uint8_t> file, const std::filesystem::path& fileName);
  // The running executable's bundle, read on first use. A corrupt bundle
  // throws on every call; one without resources gives the empty bundle.
  static const ResourceBundle& Running();

  // Raw data by integer identifier, nullptr if none.
  const std::vector<uint8_t>* Find(int32_t id) const;
  // Raw data by name; names compare without regard to case (Unicode case
  // folding), nullptr if none.
  const std::vector<uint8_t>* Find(std::string_view name) const;
  // String-table entry, nullopt if none.
  std::optional<std::u16string> String(int32_t id) const;

  bool empty() const { return byId_.empty() && byName_.empty() && strings_.empty(); }
  // The file the bundle was read from (empty for one built in memory).
  const std::filesystem::path& Path() const { return path_; }

  // Building (packsmith, tests). A later Put with an equal key replaces the
  // earlier one.
  void Put(int32_t id, std::vector<uint8_t> data);
  void Put(std::string_view name, std::vector<uint8_t> data);  // name: valid UTF-8, 1..65535 bytes
  void PutString(int32_t id, std::u16string text);

  // Listing, each in key order (names by their folded form).
  const std::map<int32_t, std::vector<uint8_t>>& Ids() const { return byId_; }
  std::vector<std::pair<std::string, const std::vector<uint8_t>*>> Names() const;
  const std::map<int32_t, std::u16string>& Strings() const { return strings_; }

  // Payload, index and footer for a file whose executable part is
  // payloadOffset bytes long; append the result to that part.
  std::vector<uint8_t> Serialize(uint64_t payloadOffset) const;

 private:
  static ResourceBundle Parse(std::span<const uint8_t> tail, uint64_t tailOffset, const std::filesystem::path& fileName);
  struct Named {
    std::string name;  // as written
    std::vector<uint8_t> data;
  };
  std::filesystem::path path_;
  std::map<int32_t, std::vector<uint8_t>> byId_;
  std::map<std::string, Named> byName_;  // keyed by the case-folded name
  std::map<int32_t, std::u16string> strings_;
};

// Length of the executable part of a file image: the whole image when it
// carries no bundle. Throws LauncherError naming the file when the footer is
// there but inconsistent. packsmith uses it to replace, not stack, a bundle.
uint64_t ExecutableLength(std::span<const uint8_t> file, const std::filesystem::path& fileName);

// Removes an Authenticode signature from a PE image: its certificate table
// at the end and the header's entry that points at it. A new bundle makes
// the signature invalid anyway; the file is signed again afterwards.
// False when the image carries none.
bool DropCertificateTable(std::vector<uint8_t>& image);

// The bundle's integer identifiers and names of the launcher's resources.
inline constexpr int32_t kPackResourceId = 1;
inline constexpr int32_t kSettingsResourceId = 64832;
inline constexpr std::string_view kDesignResource = "DESIGN";
inline constexpr std::string_view kDesignImagePrefix = "DESIGN/";
inline constexpr std::string_view kDeploymentResource = "DEPLOYMENT";
inline constexpr std::string_view kIconResource = "ICON";
