#pragma once
// Cryptographically seeded randomness (OpenSSL's RAND_bytes), SHA-256 and base64.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace platform::random {

// `count` random bytes. Aborts the process when the system has no entropy source: nothing
// that needs a secret may go on without one.
std::string bytes(std::size_t count);

// A random version-4 UUID, lower-case and hyphenated: "1b4e28ba-2fa1-41d2-883f-0016d3cca427".
std::string uuid_v4();

}

namespace platform::digest {

std::array<std::uint8_t, 32> sha256(std::string_view data);

}

namespace platform::base64 {

std::string encode(std::string_view data);         // standard alphabet, with padding
std::string encode_url(std::string_view data);     // URL-safe alphabet, without padding

}
