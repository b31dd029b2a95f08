#pragma once
// Near-duplicate removal over the scrubbed list. Both commands run inside their command's own
// task; each slot is locked alone and released before the next.

#include <cstdint>
#include <vector>

#include "context.hpp"
#include "errors.hpp"
#include "pipeline/email.hpp"
#include "platform/json_writer.hpp"

namespace cmd {

struct DedupStats {
    std::uint64_t original_count = 0;      // e-mails in the scrubbed list
    std::uint64_t deduplicated_count = 0;  // e-mails stored as the de-duplicated list
    std::uint64_t removed_count = 0;
    std::vector<std::vector<std::uint64_t>> groups; // every scrubbed index once, the kept one first

    bool operator==(DedupStats const&) const = default;
};

// {"original_count":..,"deduplicated_count":..,"removed_count":..,"groups":[[..],..]}
void write_json(platform::json::Writer& writer, DedupStats const& stats);

// Groups the scrubbed list's near-duplicates and stores the kept messages as the
// de-duplicated list; empties the embeddings, advances the embeddings generation and empties
// the cluster labels and names. Similarity is judged on the raw texts when the raw list lines
// up with the scrubbed list record by record (same length, each original_id the raw id at
// its position), else on the scrubbed texts. Fails (Dedup) before writing any slot when the
// scrubbed list is empty.
app::Result<DedupStats> deduplicate_emails(app::Context& context);

// A copy of the de-duplicated list; fails (Dedup) when it is empty.
app::Result<std::vector<pipeline::ScrubbedEmail>> get_deduped_emails(app::Context& context);

}
