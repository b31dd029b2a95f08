#pragma once
// Results of every stage after scrubbing, so a test can see which ones a command empties.

#include <gtest/gtest.h>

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

// What a new scrubbed list does to the stages filled above: the de-duplicated list, the
// embeddings and both cluster lists emptied, the generation advanced once, the rest kept.
inline void expect_later_stages_reset(app::AppState& state)
{
    EXPECT_TRUE(state.deduped_emails.copy().empty());
    EXPECT_TRUE(state.embeddings.copy().empty());
    EXPECT_TRUE(state.cluster_labels.copy().empty());
    EXPECT_TRUE(state.cluster_names.copy().empty());
    EXPECT_EQ(state.embeddings_generation.copy(), 4u);
    EXPECT_EQ(state.clusters_generation.copy(), 3u);
    EXPECT_EQ(state.email_classifications.copy().size(), 1u);
    EXPECT_EQ(state.interrogation_results.copy().size(), 1u);
}

}
