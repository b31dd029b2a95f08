#include "commands/scrub.hpp"

#include <algorithm>
#include <unordered_set>

#include "pipeline/model_download.hpp"
#include "pipeline/ner/model_pass.hpp"
#include "pipeline/scrubber/scrubber.hpp"
#include "platform/log.hpp"

namespace cmd {

using app::ErrorKind;
using pipeline::ScrubbedEmail;

namespace {

constexpr std::string_view kLogTarget = "vestriel_lib::commands::scrub";

struct ScrubOutcome {
    std::vector<ScrubbedEmail> emails;
    std::unique_ptr<pipeline::NerScrubber> ner; // the scrubber the run used, to cache again
};

// The whole scrub, on a blocking worker: the rules over every e-mail, then the model pass.
app::Result<ScrubOutcome> scrub_all(std::vector<pipeline::RawEmail> const& raws, bool ner_enabled,
    std::unique_ptr<pipeline::NerScrubber> ner, std::filesystem::path const& ner_folder)
{
    ScrubOutcome outcome;
    {
        auto scrubber = TRY(pipeline::scrubber::PiiScrubber::create());
        outcome.emails.reserve(raws.size());
        for (auto const& raw : raws)
            outcome.emails.push_back(TRY(scrubber.scrub(raw)));
    }
    if (!ner_enabled)
        return outcome;
    if (!ner) {
        auto loaded = pipeline::NerScrubber::from_dir(ner_folder);
        if (!loaded) {
            platform::log::warn(kLogTarget, "NER scrubber unavailable, using regex-only: {}", loaded.error());
            return outcome;
        }
        ner = std::move(*loaded);
    }
    for (std::size_t i = 0; i < std::min(outcome.emails.size(), raws.size()); ++i) {
        auto& email = outcome.emails[i];
        if (auto enhanced = ner->enhance_scrubbing_with_raw(email, raws[i].subject, raws[i].body); !enhanced)
            platform::log::warn(kLogTarget, "NER enhancement failed for email {}: {}", email.id, enhanced.error());
    }
    outcome.ner = std::move(ner);
    return outcome;
}

}

app::Result<platform::json::Encoded> scrub_emails(app::Context& context)
{
    auto& state = context.state;
    auto raws = state.raw_emails.copy();
    if (raws.empty())
        return app::make_error(ErrorKind::Scrub, "No raw emails to scrub. Ingest emails first.");
    bool const ner_enabled = state.settings.copy().ner_enabled;
    std::unique_ptr<pipeline::NerScrubber> ner;
    if (ner_enabled)
        ner = state.cached_ner_scrubber.take();
    auto const ner_folder = pipeline::NerModelManager::model_dir();

    auto finished = context.blocking.run([&] { return scrub_all(raws, ner_enabled, std::move(ner), ner_folder); });
    if (!finished)
        return app::make_error(ErrorKind::Scrub, "Scrub task panicked: {}", finished.error());
    std::vector<pipeline::RawEmail>().swap(raws); // the copy goes before the reply is written
    ScrubOutcome outcome = TRY(std::move(*finished));

    if (outcome.ner)
        state.cached_ner_scrubber.replace(std::move(outcome.ner));
    platform::json::Encoded reply { pipeline::serialize_scrubbed_emails(outcome.emails) };
    clear_after_scrubbed_change(state);
    state.scrubbed_emails.replace(std::move(outcome.emails));
    return reply;
}

app::Result<std::vector<ScrubbedEmail>> get_scrubbed_emails(app::Context& context)
{
    return context.state.scrubbed_emails.copy();
}

void clear_after_scrubbed_change(app::AppState& state)
{
    state.deduped_emails.clear();
    state.embeddings.clear();
    {
        auto generation = state.embeddings_generation.lock();
        ++*generation;
    }
    state.cluster_labels.clear();
    state.cluster_names.clear();
}

namespace {

std::vector<ScrubbedEmail> included_only(std::vector<ScrubbedEmail> emails)
{
    std::erase_if(emails, [](ScrubbedEmail const& email) { return !email.included; });
    return emails;
}

}

app::Result<std::uint64_t> save_reviewed_emails(app::Context& context, std::vector<ScrubbedEmail> emails)
{
    auto kept = included_only(std::move(emails));
    std::uint64_t count = kept.size();
    context.state.scrubbed_emails.replace(std::move(kept));
    clear_after_scrubbed_change(context.state);
    return count;
}

app::Result<std::uint64_t> save_interrogation_results(app::Context& context, std::vector<ScrubbedEmail> emails)
{
    auto kept = included_only(std::move(emails));
    std::uint64_t count = kept.size();
    std::unordered_set<std::string> ids;
    for (auto const& email : kept)
        ids.insert(email.id);
    auto stored = context.state.interrogation_results.lock();
    std::erase_if(*stored, [&](ScrubbedEmail const& email) { return ids.contains(email.id); });
    stored->insert(stored->end(), std::make_move_iterator(kept.begin()), std::make_move_iterator(kept.end()));
    return count;
}

app::Result<std::nullptr_t> update_settings(app::Context& context, bool ner_enabled)
{
    context.state.settings.lock()->ner_enabled = ner_enabled;
    return nullptr;
}

}
