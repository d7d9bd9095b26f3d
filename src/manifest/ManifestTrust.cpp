#include "manifest/ManifestTrust.h"


#include <algorithm>
#include <cstring>
#include <pugixml.hpp>

#include "platform/Error.h"
#include "platform/Files.h"
#include "platform/UniqueFd.h"
#include "platform/Utf.h"
#include "manifest/StateFile.h"

namespace {

constexpr char kBase64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

int Base64Value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

bool IsLowerHex(std::string_view s) {
  return std::all_of(s.begin(), s.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

// Days since 1970-01-01 of a proleptic Gregorian date, and back.
int64_t DaysFromCivil(int64_t y, unsigned m, unsigned d) {
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const auto yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

void CivilFromDays(int64_t z, int64_t& y, unsigned& m, unsigned& d) {
  z += 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const auto doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  d = doy - (153 * mp + 2) / 5 + 1;
  m = mp < 10 ? mp + 3 : mp - 9;
  y = static_cast<int64_t>(yoe) + era * 400 + (m <= 2);
}

unsigned DaysInMonth(int64_t y, unsigned m) {
  static const unsigned days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
  return m == 2 && leap ? 29 : days[m - 1];
}

std::u16string Text(const std::string& utf8) { return Utf8ToUtf16(utf8); }

}  // namespace

std::string Base64Encode(std::span<const uint8_t> bytes) {
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  for (size_t i = 0; i < bytes.size(); i += 3) {
    const size_t n = std::min<size_t>(3, bytes.size() - i);
    uint32_t v = static_cast<uint32_t>(bytes[i]) << 16;
    if (n > 1) v |= static_cast<uint32_t>(bytes[i + 1]) << 8;
    if (n > 2) v |= bytes[i + 2];
    out += kBase64[v >> 18 & 63];
    out += kBase64[v >> 12 & 63];
    out += n > 1 ? kBase64[v >> 6 & 63] : '=';
    out += n > 2 ? kBase64[v & 63] : '=';
  }
  return out;
}

std::optional<std::vector<uint8_t>> Base64Decode(std::string_view text) {
  if (text.size() % 4 != 0) return std::nullopt;
  std::vector<uint8_t> out;
  out.reserve(text.size() / 4 * 3);
  for (size_t i = 0; i < text.size(); i += 4) {
    const bool last = i + 4 == text.size();
    const size_t pad = last ? (text[i + 3] == '=') + (text[i + 2] == '=' && text[i + 3] == '=') : 0;
    uint32_t v = 0;
    for (size_t k = 0; k < 4 - pad; ++k) {
      const int d = Base64Value(text[i + k]);
      if (d < 0) return std::nullopt;
      v = v << 6 | static_cast<uint32_t>(d);
    }
    v <<= 6 * pad;
    // The bits the padding leaves unused must be zero: one text, one value.
    if ((pad == 1 && (v & 0xFF)) || (pad == 2 && (v & 0xFFFF))) return std::nullopt;
    out.push_back(static_cast<uint8_t>(v >> 16));
    if (pad < 2) out.push_back(static_cast<uint8_t>(v >> 8));
    if (pad < 1) out.push_back(static_cast<uint8_t>(v));
  }
  return out;
}

std::optional<std::vector<SignatureLine>> ParseSignatureFile(std::span<const uint8_t> bytes, std::string* why) {
  auto fail = [&](const std::string& reason) -> std::optional<std::vector<SignatureLine>> {
    if (why) *why = reason;
    return std::nullopt;
  };
  if (bytes.size() > kMaxSignatureFileBytes)
    return fail(std::to_string(bytes.size()) + " bytes, more than " + std::to_string(kMaxSignatureFileBytes));
  const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  std::vector<SignatureLine> lines;
  size_t lineNumber = 0;
  size_t signatureLines = 0;
  for (size_t start = 0; start < text.size();) {
    size_t end = text.find('\n', start);
    const size_t next = end == std::string_view::npos ? text.size() : end + 1;
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    start = next;
    ++lineNumber;
    const std::string where = "line " + std::to_string(lineNumber) + ": ";
    if (lineNumber == 1) {
      if (line != kSignatureFormatLine)
        return fail(where + "the file does not begin with \"" + std::string(kSignatureFormatLine) + "\"");
      continue;
    }
    if (line.empty()) continue;
    if (++signatureLines > kMaxSignatureLines)
      return fail("more than " + std::to_string(kMaxSignatureLines) + " signatures");
    const size_t sp1 = line.find(' ');
    if (sp1 == 0 || sp1 == std::string_view::npos) return fail(where + "expected \"<algorithm> <key> <signature>\"");
    if (line.substr(0, sp1) != "ed25519") continue;  // an algorithm of a later publisher
    const size_t sp2 = line.find(' ', sp1 + 1);
    if (sp2 == std::string_view::npos || line.find(' ', sp2 + 1) != std::string_view::npos)
      return fail(where + "expected \"ed25519 <key fingerprint> <signature>\"");
    const std::string_view fingerprint = line.substr(sp1 + 1, sp2 - sp1 - 1);
    if (fingerprint.size() != 64 || !IsLowerHex(fingerprint))
      return fail(where + "the key fingerprint is not 64 lower-case hexadecimal digits");
    const auto signature = Base64Decode(line.substr(sp2 + 1));
    if (!signature || signature->size() != 64) return fail(where + "the signature is not 64 bytes in base64");
    SignatureLine parsed;
    parsed.fingerprint = std::string(fingerprint);
    std::copy(signature->begin(), signature->end(), parsed.signature.begin());
    lines.push_back(std::move(parsed));
  }
  if (lineNumber == 0) return fail("the file is empty");
  return lines;
}

std::string FormatSignatureFile(const std::vector<SignatureLine>& lines) {
  std::string out = std::string(kSignatureFormatLine) + "\n";
  for (const SignatureLine& l : lines) out += "ed25519 " + l.fingerprint + " " + Base64Encode(l.signature) + "\n";
  return out;
}

std::string FormatUtcTime(int64_t seconds) {
  const int64_t days = seconds >= 0 ? seconds / 86400 : (seconds - 86399) / 86400;
  const int64_t rest = seconds - days * 86400;
  int64_t y;
  unsigned m, d;
  CivilFromDays(days, y, m, d);
  const auto hms = static_cast<unsigned>(rest);  // 0..86399
  char buf[96];
  std::snprintf(buf, sizeof buf, "%04lld-%02u-%02uT%02u:%02u:%02uZ", static_cast<long long>(y), m % 100, d % 100,
                hms / 3600 % 100, hms / 60 % 60, hms % 60);
  return buf;
}

std::optional<int64_t> ParseUtcTime(std::string_view t) {
  if (t.size() != 20 || t[4] != '-' || t[7] != '-' || t[10] != 'T' || t[13] != ':' || t[16] != ':' || t[19] != 'Z')
    return std::nullopt;
  auto number = [&](size_t at, size_t width) -> int64_t {
    int64_t v = 0;
    for (size_t i = at; i < at + width; ++i) {
      if (t[i] < '0' || t[i] > '9') return -1;
      v = v * 10 + (t[i] - '0');
    }
    return v;
  };
  const int64_t y = number(0, 4), mo = number(5, 2), d = number(8, 2), h = number(11, 2), mi = number(14, 2),
                s = number(17, 2);
  if (y < 1970 || mo < 1 || mo > 12 || d < 1 || h < 0 || h > 23 || mi < 0 || mi > 59 || s < 0 || s > 59) return std::nullopt;
  if (d > DaysInMonth(y, static_cast<unsigned>(mo))) return std::nullopt;
  return DaysFromCivil(y, static_cast<unsigned>(mo), static_cast<unsigned>(d)) * 86400 + h * 3600 + mi * 60 + s;
}

std::optional<uint64_t> ParseManifestVersion(std::string_view text) {
  if (text.empty() || text.size() > 19) return std::nullopt;
  uint64_t v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + static_cast<uint64_t>(c - '0');
  }
  return v;
}

ManifestStamp ReadManifestStamp(std::span<const uint8_t> manifest) {
  ManifestStamp stamp;
  pugi::xml_document doc;
  const pugi::xml_parse_result parsed = doc.load_buffer(manifest.data(), manifest.size());
  if (!parsed) {
    stamp.parseError = parsed.description();
    return stamp;
  }
  stamp.readable = true;
  const pugi::xml_node root = doc.document_element();
  if (const pugi::xml_attribute v = root.attribute("version")) stamp.version = ParseManifestVersion(v.value());
  if (const pugi::xml_attribute e = root.attribute("expires")) stamp.expires = ParseUtcTime(e.value());
  if (const pugi::xml_attribute d = root.attribute("deployment")) stamp.deployment = d.value();
  if (const pugi::xml_attribute k = root.attribute("next-keys")) {
    stamp.hasNextKeys = true;
    stamp.nextKeys = ParseKeyList(k.value());
  }
  // Every child node is an entry to the manifest reader, whatever its kind.
  for (pugi::xml_node n = root.first_child(); n; n = n.next_sibling()) {
    if (!n.attribute("sha256")) {
      stamp.entryWithoutSha256 = n.attribute("path").value();
      break;
    }
  }
  return stamp;
}

TrustVerdict CheckManifestTrust(const TrustInput& in) {
  TrustVerdict verdict;
  if (in.keys.empty()) {
    verdict.accepted = true;
    return verdict;
  }
  auto refuse = [&](const std::string& text) {
    verdict.message = Text(text);
    return verdict;
  };
  if (in.signature == nullptr)
    return refuse("The update list " + in.manifestUrl + " is not signed: there is no signature at " + in.signatureUrl +
                  ". This launcher accepts only update lists signed by its operator.");
  std::string why;
  const auto lines = ParseSignatureFile(*in.signature, &why);
  if (!lines) return refuse("The signature file " + in.signatureUrl + " cannot be read: " + why + ".");

  bool byCarriedKey = false, verified = false;
  std::string triedKey;
  for (const SignatureLine& line : *lines) {
    for (const ManifestKey& key : in.keys) {
      if (KeyFingerprint(key) != line.fingerprint) continue;
      byCarriedKey = true;
      triedKey = line.fingerprint;
      if (Ed25519Verify(key, in.manifest, line.signature)) verified = true;
    }
    if (verified) break;
  }
  if (!byCarriedKey) {
    std::string signers;
    for (const SignatureLine& line : *lines) signers += (signers.empty() ? "" : ", ") + line.fingerprint;
    return refuse("The update list " + in.manifestUrl + " is signed by a key this launcher does not carry (" +
                  (signers.empty() ? std::string("no Ed25519 signature") : "key " + signers) + ", signature at " +
                  in.signatureUrl + ").");
  }
  if (!verified)
    return refuse("The signature at " + in.signatureUrl + " does not match the update list " + in.manifestUrl +
                  " (key " + triedKey + "): the list was changed after it was signed.");

  const ManifestStamp stamp = ReadManifestStamp(in.manifest);
  if (!stamp.readable) return refuse("The signed update list " + in.manifestUrl + " does not parse: " + stamp.parseError);
  if (!stamp.version)
    return refuse("The signed update list " + in.manifestUrl + " carries no valid version on its root element.");
  if (!stamp.expires)
    return refuse("The signed update list " + in.manifestUrl + " carries no valid expiry time on its root element.");
  if (!in.deploymentName.empty() && stamp.deployment != in.deploymentName)
    return refuse("The update list " + in.manifestUrl + " is for " +
                  (stamp.deployment ? "deployment \"" + *stamp.deployment + "\"" : std::string("no named deployment")) +
                  "; this launcher is for deployment \"" + in.deploymentName +
                  "\" and takes only update lists published for it.");
  if (*stamp.version < in.storedVersion)
    return refuse("The update list " + in.manifestUrl + " has version " + std::to_string(*stamp.version) +
                  ", older than version " + std::to_string(in.storedVersion) +
                  " which this game folder has already accepted: an old update list is being served again.");
  if (*stamp.version < in.minimumVersion)
    return refuse("The update list " + in.manifestUrl + " has version " + std::to_string(*stamp.version) +
                  ", older than version " + std::to_string(in.minimumVersion) +
                  ", the oldest this launcher accepts: an old update list is being served again.");
  if (*stamp.expires <= in.now)
    return refuse("The update list " + in.manifestUrl + " expired at " + FormatUtcTime(*stamp.expires) + " (now " +
                  FormatUtcTime(in.now) + "): the operator has to publish it again.");
  if (stamp.entryWithoutSha256)
    return refuse("The signed update list " + in.manifestUrl + " gives no sha256 for \"" + *stamp.entryWithoutSha256 +
                  "\".");
  if (stamp.hasNextKeys && !stamp.nextKeys)
    return refuse("The signed update list " + in.manifestUrl + " carries malformed next keys (at most " +
                  std::to_string(kMaxManifestKeys) + " keys of 64 lower-case hexadecimal digits, one space between).");
  verdict.accepted = true;
  verdict.version = *stamp.version;
  verdict.nextKeys = stamp.nextKeys;
  return verdict;
}

std::string VersionFilePath(const std::string& launcherFolder, std::u16string_view gameExe) {
  std::string path = StateFilePath(launcherFolder, gameExe);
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
  char buf[32];
  size_t got = 0;
  for (;;) {
    const int64_t n = FileRead(fd, buf + got, sizeof buf - got, err);
    if (n < 0) throw LauncherError("Cannot read " + path + ": " + ErrorText(err));
    if (n == 0 || (got += static_cast<size_t>(n)) == sizeof buf) break;
  }
  std::string_view text(buf, got);
  if (!text.empty() && text.back() == '\n') text.remove_suffix(1);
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

std::string LearnedKeysPath(const std::string& versionPath) {
  return versionPath.substr(0, versionPath.size() - kVersionFileName.size()) + std::string(kLearnedKeysFileName);
}

std::optional<std::vector<ManifestKey>> ParseKeyList(std::string_view text) {
  std::vector<ManifestKey> keys;
  for (size_t at = 0; at <= text.size();) {
    const size_t end = std::min(text.find(' ', at), text.size());
    const std::string_view hex = text.substr(at, end - at);
    if (hex.size() != 64 || !IsLowerHex(hex) || keys.size() == kMaxManifestKeys) return std::nullopt;
    ManifestKey key{};
    for (size_t i = 0; i < 32; ++i) key[i] = static_cast<uint8_t>(std::stoi(std::string(hex.substr(2 * i, 2)), nullptr, 16));
    keys.push_back(key);
    at = end + 1;
  }
  return keys;
}

std::string FormatKeyList(const std::vector<ManifestKey>& keys) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  for (const ManifestKey& key : keys) {
    if (!out.empty()) out += ' ';
    for (uint8_t b : key) {
      out += digits[b >> 4];
      out += digits[b & 15];
    }
  }
  return out;
}

std::vector<ManifestKey> ReadLearnedKeys(const std::string& path) {
  const auto text = ReadSmallFile(path, kMaxManifestKeys * 65);
  if (!text) return {};
  // One key a line: the list's own spelling with line feeds for spaces.
  std::string list = *text;
  if (list.empty() || list.back() != '\n' || list.find(' ') != std::string::npos)
    throw LauncherError("The file " + path + " does not hold the keys of update lists; it was not written by this launcher.");
  list.pop_back();
  std::replace(list.begin(), list.end(), '\n', ' ');
  const auto keys = ParseKeyList(list);
  if (!keys)
    throw LauncherError("The file " + path + " does not hold the keys of update lists; it was not written by this launcher.");
  return *keys;
}

void WriteLearnedKeys(const std::string& path, const std::vector<ManifestKey>& keys) {
  std::string text = FormatKeyList(keys);
  std::replace(text.begin(), text.end(), ' ', '\n');
  WriteSmallFile(path, text + "\n");
}
