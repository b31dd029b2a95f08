#pragma once
// Cryptographically seeded randomness (OpenSSL's RAND_bytes).

#include <cstdint>
#include <string>
#include <vector>

namespace platform::random {

// `count` random bytes. Aborts the process when the system has no entropy source: nothing
// that needs a secret may go on without one.
std::string bytes(std::size_t count);

// A random version-4 UUID, lower-case and hyphenated: "1b4e28ba-2fa1-41d2-883f-0016d3cca427".
std::string uuid_v4();

// `count` of them, drawn from the generator at once: the draw, not the formatting, is what a
// single id costs.
std::vector<std::string> uuids_v4(std::size_t count);

}
