#pragma once
// PEM text as operators hand it to packsmith: a file may hold several blocks.
#include <string>
#include <vector>

// Each "-----BEGIN ...-----" to "-----END ...-----" block of text, in order
// (a block cut short is kept as it is, so that its reader refuses it); the
// whole text when it holds no block, so that the reader names what is wrong.
std::vector<std::string> PemBlocks(const std::string& text);
