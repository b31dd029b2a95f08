#pragma once
// The process's peak resident memory, for tests of faults where a peer could make memory grow
// without end. The peak is reset first (Linux: "5" into clear_refs), so a test measures its
// own growth and not what earlier tests of the process used.

#include <cstddef>
#include <cstdint>
#include <fstream>
#include <optional>
#include <string>

#if defined(__SANITIZE_ADDRESS__)
// From the sanitizer runtime (GCC installs no header for it).
extern "C" std::size_t __sanitizer_get_current_allocated_bytes();
#else
#include <malloc.h>
#endif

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

// Bytes the process holds allocated on its heap now, without what the allocator keeps back
// (the sanitizer's quarantine of freed blocks, free lists): what the program itself uses,
// which resident memory shows only with the quarantine's hundreds of megabytes on top.
inline std::uint64_t live_heap_bytes()
{
#if defined(__SANITIZE_ADDRESS__)
    return __sanitizer_get_current_allocated_bytes();
#else
    struct mallinfo2 info = mallinfo2();
    return info.uordblks + info.hblkhd;
#endif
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
