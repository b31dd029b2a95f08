/*
 * Builds the shared state from the configuration and empties stale pipeline results through a
 * table with one row per Stage. replace_raw and replace_scrubbed hold the list's own slot while
 * emptying the later slots and storing the new list.
 */
#include "state.hpp"

#include <iterator>
#include <utility>

#include "pipeline/embedder.hpp"
#include "pipeline/ner/model_pass.hpp"

namespace app {

AppSettings AppSettings::from_config(config::AppConfig const& config)
{
    AppSettings settings;
    settings.ner_enabled = config.features.ner_enabled.value_or(false);
    return settings;
}

AppState::AppState(config::AppConfig config)
    : settings(AppSettings::from_config(config))
    , embeddings_generation(0)
    , clusters_generation(0)
    , app_config(std::move(config))
{
}

AppState::~AppState() = default;

namespace {

struct StaleAfter {
    bool scrubbed;
    bool deduped;
    bool advance_generation;
    bool interrogation_and_embedder;
};

// The table of reset_after, one row per Stage in its order; embeddings and both cluster lists
// are emptied after every stage.
constexpr StaleAfter kStaleAfter[] = {
    /* Raw */ { .scrubbed = true, .deduped = true, .advance_generation = false, .interrogation_and_embedder = true },
    /* Scrubbed */ { .scrubbed = false, .deduped = true, .advance_generation = true, .interrogation_and_embedder = false },
    /* Deduped */ { .scrubbed = false, .deduped = false, .advance_generation = true, .interrogation_and_embedder = false },
};
// Stage::Deduped is 2, so exactly three rows; adding a Stage without a row fails to compile.
static_assert(std::size(kStaleAfter) == std::to_underlying(Stage::Deduped) + 1);

}

void AppState::reset_after(Stage stage)
{
    // For example, Scrubbed has value 1, which selects the second row: deduped is emptied and the
    // generation advanced.
    StaleAfter const& stale = kStaleAfter[std::to_underlying(stage)];
    if (stale.scrubbed)
        scrubbed_emails.clear();
    if (stale.deduped)
        deduped_emails.clear();
    embeddings.clear();
    if (stale.advance_generation)
        ++*embeddings_generation.lock();
    cluster_labels.clear();
    cluster_names.clear();
    if (stale.interrogation_and_embedder) {
        interrogation_results.clear();
        cached_embedder.clear();
    }
}

std::shared_ptr<std::vector<pipeline::RawEmail> const> AppState::replace_raw(std::vector<pipeline::RawEmail> emails)
{
    // Raw_emails is declared first, so holding it while reset_after locks later slots keeps the
    // lock order. A row must never clear the held slot itself, since its mutex is not recursive.
    auto raw = raw_emails.hold();
    reset_after(Stage::Raw);
    return raw.replace(std::move(emails));
}

std::shared_ptr<std::vector<pipeline::ScrubbedEmail> const> AppState::replace_scrubbed(std::vector<pipeline::ScrubbedEmail> emails)
{
    auto scrubbed = scrubbed_emails.hold();
    reset_after(Stage::Scrubbed);
    return scrubbed.replace(std::move(emails));
}

}
