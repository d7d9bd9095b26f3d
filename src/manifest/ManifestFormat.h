#pragma once
// The spelling of files.xml, in one place for its reader, its writer, the
// trust check and the chunk index reference:
//
//   <files latest version [expires deployment next-keys] [index indexsize indexsha256]>
//     <self path hash [sha256] size [unpacked exec]/>
//     <file|critical path hash [sha256] size timestamp [once] [unpacked exec]/>
//   </files>
//
// Readers ignore attributes they do not know, so newer publishers may add
// some; a <timestamp> element anywhere makes the list invalid.
namespace files_xml {

inline constexpr char kFileName[] = "files.xml";

// Elements.
inline constexpr char kRoot[] = "files";
inline constexpr char kSelf[] = "self";
inline constexpr char kFile[] = "file";
inline constexpr char kCritical[] = "critical";
inline constexpr char kTimestampElement[] = "timestamp";

// The root's attributes.
inline constexpr char kLatest[] = "latest";
inline constexpr char kVersion[] = "version";
inline constexpr char kExpires[] = "expires";
inline constexpr char kDeployment[] = "deployment";
inline constexpr char kNextKeys[] = "next-keys";
inline constexpr char kIndex[] = "index";
inline constexpr char kIndexSize[] = "indexsize";
inline constexpr char kIndexSha256[] = "indexsha256";

// An entry's attributes.
inline constexpr char kPath[] = "path";
inline constexpr char kHash[] = "hash";
inline constexpr char kSha256[] = "sha256";
inline constexpr char kSize[] = "size";
inline constexpr char kTimestamp[] = "timestamp";
inline constexpr char kOnce[] = "once";
inline constexpr char kUnpacked[] = "unpacked";
inline constexpr char kExec[] = "exec";

}  // namespace files_xml
