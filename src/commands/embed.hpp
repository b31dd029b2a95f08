#pragma once
// One sentence embedding per de-duplicated message.
//
// embed_emails checks that the embedding model is on disk, copies the de-duplicated list,
// takes the cached embedder out of AppState (or loads one) and embeds the messages' analysis
// texts in batches of 32 on the blocking pool. It stores the vectors, advances the embeddings
// generation and caches the embedder again, but only when the de-duplicated list and the
// generation are still what they were at the start: vectors of a list that a scrub, a review,
// an ingest or a de-duplication replaced meanwhile would sit beside the wrong messages, so
// the command fails instead and stores nothing. Reply: the number of vectors stored.

#include <cstddef>
#include <cstdint>
#include <string>

#include "context.hpp"
#include "errors.hpp"
#include "pipeline/email.hpp"

namespace cmd {

inline constexpr std::size_t kEmbedBatchSize = 32;

// The subject, one blank, the body, neither trimmed: " " for an empty message.
std::string analysis_text(pipeline::ScrubbedEmail const& email);

app::Result<std::uint64_t> embed_emails(app::Context& context);

}
