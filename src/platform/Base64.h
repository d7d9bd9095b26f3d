#pragma once
// Standard base64 with padding, for the signature file and PEM bodies.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// The bits a padded last group leaves unused: the signature file refuses
// them, so that one signature has one spelling; a PEM body takes them as
// OpenSSL's reader does, so a key reads the same on every side.
enum class Base64SpareBits { MustBeZero, Ignored };

std::string Base64Encode(std::span<const uint8_t> bytes);
// Strict apart from the spare bits: no spaces, no missing or extra padding;
// nullopt on any fault.
std::optional<std::vector<uint8_t>> Base64Decode(std::string_view text,
                                                 Base64SpareBits spare = Base64SpareBits::MustBeZero);
