/*
 * Supplies the status table's out-of-range error, the joining of a text with its variable part,
 * and the built-in English texts.
 */
#include "update/StatusTexts.h"

#include "platform/Error.h"

void StatusTextTable::ThrowIndexError(size_t i) {
  throw LauncherError("List index out of bounds (" + std::to_string(i) + ")");
}

// "Checking " with "a.dat" gives "Checking a.dat". Only the first "%s" is replaced; a later one
// stays as text.
std::u16string ComposeStatus(const std::u16string& entry, const std::u16string& variablePart) {
  const size_t pos = entry.find(u"%s");
  if (pos == std::u16string::npos) return entry + variablePart;
  return entry.substr(0, pos) + variablePart + entry.substr(pos + 2);
}

std::vector<std::u16string> EnglishStatusTexts() {
  // Entries are looked up by position, so a changed order would show the wrong text.
  return {
      u"Caladea|Caladea",
      u"Checking files, please wait...",
      u"Checking ",
      u"Could not update files",
      u"Downloading ",
      u"Extracting ",
      u"Download complete, You may start the game",
      u"All files are up to date, You may start the game",
      u"Downloading updates list",
      u"Update Failed",
      u"Loading...",
      u"File Progress",
      u"Total Progress",
      u"Login",
      u"Password",
      u"Remember me",
      u"FILE IN USE!\n\nYour game is running or file is being used by a different application. Please close the game first and try again!",
      u"Path is case-sensitive - try to correct it.",
  };
}
