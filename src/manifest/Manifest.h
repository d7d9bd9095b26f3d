#pragma once
// The manifest "files.xml": its reader and the ordered set of its entries.
#include <vector>
#include <cstdint>
#include <memory>
#include <set>
#include <span>
#include <string_view>

#include "manifest/File.h"

class Collation;
class IWindowThread;

// Orders manifest paths the way the player's system sorts names: the
// collation of the user's default locale with letter case ignored. Two paths
// are one key only when they are one name to every locale (equal full case
// folds, see platform/Collation.h); paths the locale merely sorts together
// (full-width and ASCII letters, Hiragana and Katakana, "aa" and "å" for a
// Danish user, composed and decomposed accents) stay apart, ordered by their
// folds. The empty path sorts first.
class PathOrder {
 public:
  PathOrder();  // the user's locale; throws LauncherError when it cannot be opened
  explicit PathOrder(std::shared_ptr<const Collation> collation);
  bool operator()(const File& a, const File& b) const { return Less(a.path, b.path); }
  bool Less(std::u16string_view a, std::u16string_view b) const;

 private:
  std::shared_ptr<const Collation> collation_;
};

// The manifest's file entries, keyed by path. The first entry of a key wins:
// a later one with an equal path is dropped.
class ManifestSet {
 public:
  using Set = std::set<File, PathOrder>;
  using const_iterator = Set::const_iterator;

  // Inserts f unless an equal path is present; true when f was inserted.
  bool insert(File f) { return set_.insert(std::move(f)).second; }
  // The entry whose path compares equal to path, or nullptr.
  const File* find(std::u16string_view path) const;

  const_iterator begin() const { return set_.begin(); }
  const_iterator end() const { return set_.end(); }
  size_t size() const { return set_.size(); }
  bool empty() const { return set_.empty(); }
  void clear() { set_.clear(); }

 private:
  Set set_;
};

// Reads the manifest bytes into set (cleared first) and self (the default
// record when the document has no self entry). Returns false after showing
// its own message box ("Error in XML file!") when the document does not
// parse, holds a node named "timestamp", or names a path that would leave the
// client folder. Throws LauncherError on a bad hash or timestamp text; set is
// then partly filled. On false or an error neither output is to be used.
//
// Names a Windows file system cannot keep apart from others
// (WindowsNameProblem: devices, trailing dots and spaces, short-name
// shapes) are refused where windowsNames holds (by default on Windows
// builds): each such entry is left out of set after a message box naming
// it and why, and its timestamp is added to skippedTimestamps, so that the
// rest of the list is still installed and the run can report the entry as
// not updated. Such a self entry refuses the whole list.
#ifdef _WIN32
inline constexpr bool kWindowsFileNames = true;
#else
inline constexpr bool kWindowsFileNames = false;
#endif
bool ParseManifest(std::span<const uint8_t> data, ManifestSet& set, File& self, IWindowThread& ui,
                   std::vector<double>* skippedTimestamps = nullptr, bool windowsNames = kWindowsFileNames);
