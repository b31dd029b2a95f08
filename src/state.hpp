#pragma once
// The one shared state of the backend: the merged configuration and each pipeline stage's
// result in a slot of its own. Built once at start-up, lent to every command for the life of
// the process. Slots are declared in the order the backend documents them.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "config.hpp"
#include "pipeline/classifier.hpp"
#include "pipeline/email.hpp"
#include "slot.hpp"

namespace pipeline {
class Embedder;
class NerScrubber;
}

namespace app {

struct AppSettings {
    std::string job_title;   // last given to classify_emails
    std::string industry;    // last given to classify_emails
    bool ner_enabled = false;

    // ner_enabled is on only when the configuration's features section sets it true.
    static AppSettings from_config(config::AppConfig const& config);

    bool operator==(AppSettings const&) const = default;
};

// The stages whose new result makes later ones stale, in pipeline order.
enum class Stage {
    Raw,      // an intake replaced raw_emails
    Scrubbed, // a scrub or a saved review replaced scrubbed_emails
    Deduped,  // a de-duplication replaced deduped_emails
};

// Locking. Every slot is locked briefly, and never across network, disk, a model or a
// blocking task: copy out, release, work, store. Where a store must not interleave with
// another command's, locks are held together, always in the order the slots are declared
// below and never an earlier one while a later one is held, so no cycle can form:
//   - a new raw or scrubbed list is stored with its slot held while the later stages are
//     emptied (replace_raw, replace_scrubbed);
//   - a command that checks its input before storing its result (stale_input.hpp) holds the
//     input's slot, or every slot its check reads, until the result is stored: a scrub holds
//     raw_emails, a de-duplication scrubbed_emails and deduped_emails, an embedding
//     deduped_emails, embeddings and embeddings_generation, a clustering embeddings,
//     cluster_labels, cluster_names and both generations;
//   - cluster_emails's reuse check holds cluster_labels, cluster_names and clusters_generation.
struct AppState {
    explicit AppState(config::AppConfig config);
    ~AppState();
    AppState(AppState const&) = delete;
    AppState& operator=(AppState const&) = delete;

    // The raw and scrubbed lists are lent to the commands that read them and to the replies
    // written from them, not copied: a mailbox's records are the largest thing held.
    SharedSlot<std::vector<pipeline::RawEmail>> raw_emails;
    SharedSlot<std::vector<pipeline::ScrubbedEmail>> scrubbed_emails;
    Slot<std::vector<pipeline::ScrubbedEmail>> deduped_emails;
    Slot<std::vector<std::vector<float>>> embeddings;          // one per de-duplicated e-mail
    Slot<std::vector<std::size_t>> cluster_labels;             // one per de-duplicated e-mail
    Slot<std::vector<std::string>> cluster_names;              // one per cluster
    Slot<std::vector<pipeline::EmailClassification>> email_classifications;
    Slot<std::vector<pipeline::ScrubbedEmail>> interrogation_results;
    Slot<AppSettings> settings;
    Slot<std::unique_ptr<pipeline::Embedder>> cached_embedder;
    Slot<std::unique_ptr<pipeline::NerScrubber>> cached_ner_scrubber;
    Slot<std::uint64_t> embeddings_generation;
    Slot<std::uint64_t> clusters_generation;

    // Empties what a new result of `stage` makes stale, one slot at a time, in this order:
    //
    //   new result of   scrubbed  deduped  embeddings  generation  labels,  interrogation  cached
    //                                                  advanced    names    results        embedder
    //   Raw             empty     empty    empty       no          empty    empty          dropped
    //   Scrubbed                  empty    empty       yes         empty
    //   Deduped                            empty       yes         empty
    //
    // An intake leaves the generation alone: it empties every list embeddings or clusters are
    // made from, and no new de-duplicated list can appear without a de-duplication, which
    // advances it. A run still embedding the old list sees that list gone and stores nothing.
    // Classifications, settings, the named-entity scrubber and clusters_generation stay.
    void reset_after(Stage stage);

    // Store a new raw or scrubbed list after reset_after its stage, the list's slot held
    // throughout: a command that checks that list before storing what it made of it sees
    // either none of the change or all of it. The stored list is lent back.
    std::shared_ptr<std::vector<pipeline::RawEmail> const> replace_raw(std::vector<pipeline::RawEmail> emails);
    std::shared_ptr<std::vector<pipeline::ScrubbedEmail> const> replace_scrubbed(std::vector<pipeline::ScrubbedEmail> emails);

    // Never changes after start-up, so it is read without a lock.
    config::AppConfig const app_config;
};

}
