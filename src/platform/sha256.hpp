/*
 * Declares a single SHA-256 over a byte view, returning 32 bytes.
 */
#pragma once
// SHA-256 (OpenSSL).

#include <array>
#include <cstdint>
#include <string_view>

namespace platform::digest {

std::array<std::uint8_t, 32> sha256(std::string_view data);

}
