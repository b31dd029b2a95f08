#pragma once
// The process's peak resident memory, for tests of faults where a peer could make memory grow
// without end. The peak is reset first (Linux: "5" into clear_refs), so a test measures its
// own growth and not what earlier tests of the process used.

#include <cstdint>
#include <fstream>
#include <optional>
#include <string>

namespace testing_support {

// Resident memory in bytes: the peak since the last reset (VmHWM) or now (VmRSS).
inline std::optional<std::uint64_t> resident_bytes(char const* field = "VmHWM:")
{
    std::ifstream status("/proc/self/status");
    std::string name;
    while (status >> name) {
        if (name == field) {
            std::uint64_t kilobytes = 0;
            status >> kilobytes;
            return kilobytes * 1024;
        }
        status.ignore(4096, '\n');
    }
    return std::nullopt;
}

// Starts a new peak at the present resident size; false where the system cannot.
inline bool reset_peak_resident()
{
    std::ofstream clear("/proc/self/clear_refs");
    clear << "5";
    clear.flush();
    return static_cast<bool>(clear);
}

}
