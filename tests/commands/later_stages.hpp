#pragma once
// Results of every stage after scrubbing, so a test can see which ones a command empties.

#include "state.hpp"

namespace testing_support {

inline void fill_later_stages(app::AppState& state)
{
    state.deduped_emails.replace({ pipeline::ScrubbedEmail {} });
    state.embeddings.replace({ { 1.0f } });
    state.cluster_labels.replace({ 0 });
    state.cluster_names.replace({ "x" });
    state.email_classifications.replace({ { "work", 0, 0, 0 } });
    state.interrogation_results.replace({ pipeline::ScrubbedEmail {} });
    state.embeddings_generation.replace(3);
    state.clusters_generation.replace(3);
}

}
