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

struct AppState {
    explicit AppState(config::AppConfig config);
    ~AppState();
    AppState(AppState const&) = delete;
    AppState& operator=(AppState const&) = delete;

    Slot<std::vector<pipeline::RawEmail>> raw_emails;
    Slot<std::vector<pipeline::ScrubbedEmail>> scrubbed_emails;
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

    // Never changes after start-up, so it is read without a lock.
    config::AppConfig const app_config;
};

}
