#pragma once
// The error that unwinds to a front end's exception display. Its message is
// shown to the player as it stands, so it must say what failed and where.
#include <stdexcept>
#include <string>

class LauncherError : public std::runtime_error {
 public:
  explicit LauncherError(const std::string& message) : std::runtime_error(message) {}
};

// Internal invariants (digest and decoder initialisation, compression). The
// text names what failed and the unit, as "Assertion failure (MD5 final) in
// unit DownloaderThread".
class AssertionFailure : public LauncherError {
 public:
  AssertionFailure(const std::string& unit, const std::string& what)
      : LauncherError("Assertion failure (" + what + ") in unit " + unit) {}
};
