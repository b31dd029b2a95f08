#pragma once
// Commands work on copies of their input lists with no lock held, so another command may
// replace an input while one runs. What a command made of a list that is gone is never stored:
// holding the input's slot, it checks that the input is still the one it read and stores its
// result before letting go; otherwise it fails with input_changed(), which asks for the step
// to be run again. Slots change nothing else while they are held this way.
//   "Scrub error: Raw emails changed while scrubbing. Run scrubbing again."

#include <string_view>

#include "errors.hpp"

namespace app {

struct GuardedStep {
    ErrorKind kind;
    std::string_view input;   // "Raw emails"
    std::string_view running; // "scrubbing"
    std::string_view step;    // "scrubbing"
};

inline constexpr GuardedStep kScrubbing { ErrorKind::Scrub, "Raw emails", "scrubbing", "scrubbing" };
inline constexpr GuardedStep kDeduplicating { ErrorKind::Dedup, "Scrubbed emails", "deduplicating", "deduplication" };
inline constexpr GuardedStep kEmbedding { ErrorKind::Embed, "Deduplicated emails", "embedding", "embedding" };
inline constexpr GuardedStep kClustering { ErrorKind::Cluster, "Embeddings", "clustering", "clustering" };

inline std::unexpected<AppError> input_changed(GuardedStep const& step)
{
    return make_error(step.kind, "{} changed while {}. Run {} again.", step.input, step.running, step.step);
}

}
