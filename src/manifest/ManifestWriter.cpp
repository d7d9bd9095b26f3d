/*
 * Builds the update list as XML text from parts handed over beforehand. The setters and AddFile
 * only store copies; Text() then makes a fresh document from them and changes nothing, so it can
 * be called again after more parts are added. Only the order of AddFile calls shows in the result.
 */
#include "manifest/ManifestWriter.h"

#include <bit>
#include <cstdio>
#include <pugixml.hpp>
#include <span>
#include <sstream>

#include "manifest/ChunkIndexRef.h"
#include "manifest/ManifestFormat.h"
#include "platform/Digest.h"
#include "manifest/ManifestTrust.h"
#include "manifest/UtcTime.h"

namespace {

// The attributes every entry has, in the format's order; timestamp and once
// (file entries only) go between size and the content's own attributes.
void AppendEntry(pugi::xml_node n, const ManifestEntryOut& e, bool isSelf) {
  using namespace files_xml;
  n.append_attribute(kPath) = e.path.c_str();
  // pugixml copies the string into the document, so the temporary may end with this statement.
  n.append_attribute(kHash) = LowerHex(e.md5).c_str();
  if (e.sha256) n.append_attribute(kSha256) = LowerHex(*e.sha256).c_str();
  n.append_attribute(kSize) = static_cast<long long>(e.size);
  if (!isSelf) {
    n.append_attribute(kTimestamp) = TimestampText(e.timestamp).c_str();
    // Flags are written only when set; leaving the attribute out stands for false.
    if (e.once) n.append_attribute(kOnce) = "1";
  }
  // For newer launchers; older readers ignore attributes they do not know.
  n.append_attribute(kUnpacked) = static_cast<unsigned long long>(e.unpacked);
  if (e.executable) n.append_attribute(kExec) = "1";
}

}  // namespace

std::string TimestampText(double value) {
  // Sixteen digits and the terminating zero. The bits are kept rather than a decimal form, so no
  // precision is lost: 1.0 becomes 3FF0000000000000.
  char buf[17];
  std::snprintf(buf, sizeof buf, "%016llX", static_cast<unsigned long long>(std::bit_cast<uint64_t>(value)));
  return buf;
}

void ManifestWriter::SetIndex(std::string_view sha256Hex, uint64_t bytes) {
  // A second call replaces the earlier index.
  index_.emplace(std::string(sha256Hex), bytes);
}

std::string ManifestWriter::Text() const {
  using namespace files_xml;
  pugi::xml_document doc;
  pugi::xml_node decl = doc.append_child(pugi::node_declaration);
  decl.append_attribute("version") = "1.0";
  decl.append_attribute("encoding") = "UTF-8";
  pugi::xml_node root = doc.append_child(kRoot);
  root.append_attribute(kLatest) = TimestampText(latest_).c_str();
  root.append_attribute(kVersion) = std::to_string(stamp_.version).c_str();
  // CheckManifestTrust refuses a list without an expiry once the launcher has keys, so a signed
  // list needs this set.
  if (stamp_.expires) root.append_attribute(kExpires) = FormatUtcTime(*stamp_.expires).c_str();
  if (stamp_.deployment) root.append_attribute(kDeployment) = stamp_.deployment->c_str();
  // Left out when there are no keys, because an empty attribute would be read back as malformed.
  if (!stamp_.nextKeys.empty()) root.append_attribute(kNextKeys) = FormatKeyList(stamp_.nextKeys).c_str();
  if (index_) {
    root.append_attribute(kIndex) = IndexPath(index_->first).c_str();
    root.append_attribute(kIndexSize) = static_cast<unsigned long long>(index_->second);
    root.append_attribute(kIndexSha256) = index_->first.c_str();
  }
  if (self_) AppendEntry(root.append_child(kSelf), *self_, true);
  for (const ManifestEntryOut& file : files_) AppendEntry(root.append_child(file.critical ? kCritical : kFile), file, false);
  std::ostringstream out;
  // format_default writes no byte order mark, so the text begins with the declaration.
  doc.save(out, "  ", pugi::format_default, pugi::encoding_utf8);
  return out.str();
}
