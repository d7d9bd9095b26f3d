#pragma once
// Manifest paths come from the update server, i.e. from outside. Before the
// engine reads or writes anything by such a path it must be one that stays
// inside the client folder.
#include <filesystem>
#include <string>
#include <string_view>

// True for a relative path made of one or more names separated by "\"
// ("/" is refused, as on the format's home system it is a second separator
// that the addresses would treat differently): no leading separator, no
// drive letter or other ":", no empty, "." or ".." name, no control
// character (C0, DEL, C1) and no unpaired surrogate. The empty path is
// refused.
bool IsSafeManifestPath(std::u16string_view path);

// The file-system form of a manifest path: "\" becomes "/", text becomes
// UTF-8. Only for paths that passed IsSafeManifestPath.
std::filesystem::path ToFsPath(std::u16string_view manifestPath);

// The path for a message: control characters and unpaired surrogates are
// shown as \xNN / \uNNNN escapes so that a message box never carries them.
std::u16string PrintablePath(std::u16string_view path);
