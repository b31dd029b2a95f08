#include "commands/dedup.hpp"

#include <utility>

#include "pipeline/minhash.hpp"
#include "platform/log.hpp"
#include "stale_input.hpp"

namespace cmd {

using app::ErrorKind;
using pipeline::Deduplicator;
using pipeline::RawEmail;
using pipeline::ScrubbedEmail;

namespace {

constexpr char kTarget[] = "vestriel_lib::commands::dedup";

// A review can reorder or drop records while the raw list stays as ingested; equal lengths
// alone would then pair messages with someone else's raw text.
bool raw_lines_up(std::vector<ScrubbedEmail> const& scrubbed, std::vector<RawEmail> const& raw)
{
    if (raw.size() != scrubbed.size())
        return false;
    for (std::size_t i = 0; i < scrubbed.size(); ++i) {
        if (scrubbed[i].original_id != raw[i].id)
            return false;
    }
    return true;
}

}

void write_json(platform::json::Writer& writer, DedupStats const& stats)
{
    writer.begin_object();
    writer.key("original_count");
    writer.unsigned_integer(stats.original_count);
    writer.key("deduplicated_count");
    writer.unsigned_integer(stats.deduplicated_count);
    writer.key("removed_count");
    writer.unsigned_integer(stats.removed_count);
    writer.key("groups");
    platform::json::write_json(writer, stats.groups);
    writer.end_object();
}

app::Result<DedupStats> deduplicate_emails(app::Context& context)
{
    auto& state = context.state;
    auto const lent = state.scrubbed_emails.share();
    std::vector<ScrubbedEmail> const& scrubbed = *lent;
    auto raw = state.raw_emails.share();
    if (scrubbed.empty())
        return app::make_error(ErrorKind::Dedup, "No scrubbed emails to deduplicate. Run scrubbing first.");

    bool on_raw = raw_lines_up(scrubbed, *raw);
    auto result = on_raw ? Deduplicator::deduplicate_with_raw(scrubbed, *raw) : Deduplicator::deduplicate(scrubbed);
    raw.reset();
    if (!result)
        return app::make_error(ErrorKind::Dedup, "Deduplication failed: {}", result.error());

    std::vector<ScrubbedEmail> deduped;
    deduped.reserve(result->kept.size());
    for (std::uint64_t index : result->kept) {
        if (index < scrubbed.size())
            deduped.push_back(scrubbed[index]);
    }
    DedupStats stats { scrubbed.size(), deduped.size(), result->removed_count, std::move(result->groups) };

    {
        // An intake, a scrub or a saved review that replaced the list meanwhile has emptied
        // what this result would be stored beside, or is about to. The de-duplicated list is
        // held too, so that no embedding of the old one is stored between the reset and the
        // store.
        auto held = state.scrubbed_emails.hold();
        if (!held.holds(lent))
            return app::input_changed(app::kDeduplicating);
        auto stored = state.deduped_emails.lock();
        state.reset_after(app::Stage::Deduped);
        std::swap(*stored, deduped); // the old list is freed below, after the locks
    }
    platform::log::info(kTarget, "kept {} of {} e-mails (compared on {} texts)", stats.deduplicated_count,
        stats.original_count, on_raw ? "raw" : "scrubbed");
    return stats;
}

app::Result<std::vector<ScrubbedEmail>> get_deduped_emails(app::Context& context)
{
    auto deduped = context.state.deduped_emails.copy();
    if (deduped.empty())
        return app::make_error(ErrorKind::Dedup, "No deduplicated emails available. Run deduplication first.");
    return deduped;
}

}
