/*
 * Cuts text into its PEM blocks by searching for the BEGIN and END markers.
 */
#include "tools/packsmith/Pem.h"

std::vector<std::string> PemBlocks(const std::string& text) {
  std::vector<std::string> blocks;
  for (size_t at = text.find("-----BEGIN "); at != std::string::npos; at = text.find("-----BEGIN ", at)) {
    const size_t end = text.find("-----END ", at);
    // end + 9 steps over "-----END " itself, whose own five dashes would otherwise match.
    const size_t close = end == std::string::npos ? end : text.find("-----", end + 9);
    if (close == std::string::npos) {
      blocks.push_back(text.substr(at));
      break;
    }
    blocks.push_back(text.substr(at, close + 5 - at) + "\n");
    at = close + 5;
  }
  if (blocks.empty()) blocks.push_back(text);
  return blocks;
}
