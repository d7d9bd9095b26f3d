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

// Why Windows could not keep the file at this manifest path apart from
// every other, or the empty text when it can. A path may be safe
// (IsSafeManifestPath) and still be refused here; publish refuses such
// paths, and a launcher on Windows refuses them when it reads a list:
// - a name of a device, with or without an extension (CON, PRN, AUX, NUL,
//   COM0-9, LPT0-9, their superscript-digit forms, CONIN$, CONOUT$; any
//   case; "nul.txt" and "nul .txt" too), which opens the device, not a file;
// - a name ending in "." or " ", which Windows drops ("y.txt." is "y.txt");
// - a character Windows refuses in names: < > " | ? *;
// - a name shaped like a short 8.3 alias (at most 8 characters, a "~", an
//   extension of at most 3: "PROGRA~1", "VERY~VR4.DAT"), which may be
//   another file's second name.
// The text names the path component at fault.
std::string WindowsNameProblem(std::u16string_view manifestPath);

// The key under which Windows finds the file at a manifest path, apart from
// letter case: every name with its trailing dots and spaces removed. Two
// paths with equal keys (after case folding) are one file on Windows.
std::u16string WindowsTrimmedPath(std::u16string_view manifestPath);

// The path for a message: control characters and unpaired surrogates are
// shown as \xNN / \uNNNN escapes so that a message box never carries them.
std::u16string PrintablePath(std::u16string_view path);
