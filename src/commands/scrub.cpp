#include "commands/scrub.hpp"

#include <algorithm>
#include <optional>
#include <unordered_set>

#include "blocking_work.hpp"
#include "pipeline/model_download.hpp"
#include "pipeline/ner/model_pass.hpp"
#include "pipeline/scrubber/scrubber.hpp"
#include "platform/log.hpp"
#include "platform/parallel.hpp"
#include "platform/random.hpp"
#include "stale_input.hpp"

namespace cmd {

using app::ErrorKind;
using pipeline::ScrubbedEmail;

namespace {

constexpr std::string_view kLogTarget = "vestriel_lib::commands::scrub";

// The rule-based scrub of every e-mail on the data-parallel pool (messages are independent and
// the scrubber is only read), results in list order. The first failure in list order is the
// run's error.
app::Result<std::vector<ScrubbedEmail>> scrub_in_parallel(std::vector<pipeline::RawEmail> const& raws)
{
    auto scrubber = TRY(pipeline::scrubber::PiiScrubber::create());
    std::vector<ScrubbedEmail> emails(raws.size());
    std::vector<std::optional<app::AppError>> errors(raws.size());
    // Ids are drawn here: random numbers drawn on the pool's threads would leave per-thread
    // generator state behind when those threads outlive the run.
    std::vector<std::string> ids = platform::random::uuids_v4(raws.size());
    platform::parallel::shared().for_each(raws.size(), [&](std::size_t begin, std::size_t end) {
        for (std::size_t i = begin; i < end; ++i) {
            try {
                auto scrubbed = scrubber.scrub_with_id(raws[i], std::move(ids[i]));
                if (scrubbed)
                    emails[i] = std::move(*scrubbed);
                else
                    errors[i] = std::move(scrubbed.error());
            } catch (std::exception const& error) {
                errors[i] = app::AppError(ErrorKind::Scrub, fmt::format("Scrub task panicked: {}", error.what()));
            }
        }
    });
    for (auto& error : errors)
        if (error)
            return std::unexpected(std::move(*error));
    return emails;
}

// On a blocking worker: the rules over every e-mail, then, when `ner` is given, the model pass.
// A model that cannot load leaves the rules' results.
app::Result<std::vector<ScrubbedEmail>> scrub_all(std::vector<pipeline::RawEmail> const& raws,
    app::LentModel<pipeline::NerScrubber>* ner)
{
    auto emails = TRY(scrub_in_parallel(raws));
    if (!ner)
        return emails;
    auto model = ner->get();
    if (!model) {
        platform::log::warn(kLogTarget, "NER scrubber unavailable, using regex-only: {}", model.error());
        return emails;
    }
    auto enhanced = (*model)->enhance_all_with_raw(emails, raws);
    for (std::size_t i = 0; i < enhanced.size(); ++i) {
        if (!enhanced[i])
            platform::log::warn(kLogTarget, "NER enhancement failed for email {}: {}", emails[i].id, enhanced[i].error());
    }
    return emails;
}

}

app::Result<platform::json::Encoded> scrub_emails(app::Context& context)
{
    auto& state = context.state;
    auto raws = state.raw_emails.share();
    if (raws->empty())
        return app::make_error(ErrorKind::Scrub, "No raw emails to scrub. Ingest emails first.");
    app::TaskFailure const failure { ErrorKind::Scrub, "Scrub task panicked" };
    std::vector<ScrubbedEmail> emails;
    if (state.settings.copy().ner_enabled) {
        auto load = [folder = pipeline::NerModelManager::model_dir()] { return pipeline::NerScrubber::from_dir(folder); };
        emails = TRY(app::run_with_cached_model(context.blocking, state.cached_ner_scrubber, failure, load,
            [&](app::LentModel<pipeline::NerScrubber>& ner) { return scrub_all(*raws, &ner); }));
    } else {
        emails = TRY(TRY(app::run_blocking(context.blocking, failure, [&] { return scrub_all(*raws, nullptr); })));
    }

    std::shared_ptr<std::vector<ScrubbedEmail> const> stored;
    {
        auto raw = state.raw_emails.hold();
        if (!raw.holds(raws))
            return app::input_changed(app::kScrubbing);
        stored = state.replace_scrubbed(std::move(emails));
    }
    raws.reset(); // an intake that replaced the list meanwhile frees the old one here
    // The reply is written from the stored list itself as it goes out.
    return pipeline::deferred_scrubbed_emails(std::move(stored));
}

app::Result<platform::json::Encoded> get_scrubbed_emails(app::Context& context)
{
    return pipeline::deferred_scrubbed_emails(context.state.scrubbed_emails.share());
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
    context.state.replace_scrubbed(std::move(kept));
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
