#pragma once
// Cryptographically seeded randomness (OpenSSL's RAND_bytes).

#include <cstdint>
#include <string>

namespace platform::random {

// `count` random bytes. Aborts the process when the system has no entropy source: nothing
// that needs a secret may go on without one.
std::string bytes(std::size_t count);

// A random version-4 UUID, lower-case and hyphenated: "1b4e28ba-2fa1-41d2-883f-0016d3cca427".
std::string uuid_v4();

}
