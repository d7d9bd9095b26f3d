/*
 * Loads the files.xml an earlier run left, so that Publish can continue from it. The root's
 * attributes are read first, then each child element becomes an entry, while the timestamps met on
 * the way raise one running maximum. A malformed document, version, hash or timestamp throws a
 * PublishError, so the caller gets no partial result.
 */
#include "PreviousManifest.h"

#include <bit>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <pugixml.hpp>

#include "ChunkStore.h"
#include "FileOps.h"
#include "platform/Error.h"
#include "manifest/ManifestTrust.h"
#include "manifest/File.h"
#include "manifest/ManifestFormat.h"

std::optional<double> ParseTimestampText(std::string_view text) {
  if (text.empty() || text.size() > 16) return std::nullopt;
  uint64_t bits = 0;
  for (char c : text) {
    int d;
    if (c >= '0' && c <= '9') d = c - '0';
    else if (c >= 'a' && c <= 'f') d = c - 'a' + 10;
    else if (c >= 'A' && c <= 'F') d = c - 'A' + 10;
    else return std::nullopt;
    bits = bits << 4 | static_cast<uint64_t>(d);
  }
  // The digits spell the bits, not the number: "3ff0000000000000" gives 1.0. Sixteen digits fill
  // all 64 bits, so a longer text would lose its first ones.
  return std::bit_cast<double>(bits);
}

PreviousManifest ReadPreviousManifest(const std::filesystem::path& root) {
  const std::filesystem::path path = root / files_xml::kFileName;
  PreviousManifest out;
  std::error_code ec;
  if (!std::filesystem::exists(path, ec)) return out;

  auto fail = [&](const std::string& why) -> PublishError {
    return PublishError("cannot continue from the previous manifest " + path.string() + ": " + why +
                        " (move it away to publish this root afresh)");
  };
  pugi::xml_document doc;
  const pugi::xml_parse_result parsed = doc.load_file(path.c_str());
  if (!parsed) throw fail(parsed.description());

  // latest only rises and never becomes NaN, since Publish picks new timestamps above it.
  auto takeTimestamp = [&](double t) {
    if (!std::isnan(t) && t > out.latest) out.latest = t;
  };
  const pugi::xml_node rootNode = doc.document_element();
  if (const pugi::xml_attribute latest = rootNode.attribute(files_xml::kLatest)) {
    auto t = ParseTimestampText(latest.value());
    if (!t) throw fail(std::string("bad \"latest\" value ") + latest.value());
    takeTimestamp(*t);
  }
  if (const pugi::xml_attribute version = rootNode.attribute(files_xml::kVersion)) {
    const auto v = ParseManifestVersion(version.value());
    if (!v) throw fail(std::string("bad \"version\" value ") + version.value());
    out.version = *v;
  }
  out.indexSha256 = IndexNameOf(rootNode);
  out.wasSigned = static_cast<bool>(rootNode.attribute(files_xml::kExpires));
  bool first = true;
  for (pugi::xml_node n = rootNode.first_child(); n; n = n.next_sibling(), first = false) {
    if (n.type() != pugi::node_element) continue;
    const std::string entryPath = n.attribute(files_xml::kPath).value();
    PreviousEntry e;
    try {
      // The File is built only to turn the hash text into bytes; its error is rethrown with the
      // entry's path.
      e.md5 = File(false, false, u"", n.attribute(files_xml::kHash).value(), 0, 0).hash;
    } catch (const LauncherError& err) {
      throw fail(std::string(err.what()) + " on \"" + entryPath + "\"");
    }
    e.size = n.attribute(files_xml::kSize).as_llong(0);
    // Stays empty when absent: a 0 would make Publish take the content for resized.
    if (const pugi::xml_attribute unpacked = n.attribute(files_xml::kUnpacked)) e.unpacked = unpacked.as_ullong();
    if (const pugi::xml_attribute ts = n.attribute(files_xml::kTimestamp)) {
      auto t = ParseTimestampText(ts.value());
      if (!t) throw fail("bad timestamp " + std::string(ts.value()) + " on \"" + entryPath + "\"");
      e.timestamp = *t;
      takeTimestamp(*t);
    }
    // Only the root's first child node can be the self entry. For a repeated path, emplace keeps
    // the earlier entry.
    if (first && std::strcmp(n.name(), files_xml::kSelf) == 0)
      out.self.emplace(entryPath, e);
    else
      out.files.emplace(entryPath, e);
  }
  return out;
}
