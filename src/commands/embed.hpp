#pragma once
// One sentence embedding per de-duplicated message.
//
// embed_emails checks that the embedding model is on disk, copies the de-duplicated list,
// takes the cached embedder out of AppState (or loads one) and embeds the messages' analysis
// texts in batches of 32 on the blocking pool, several batches at once (the vectors are those
// of one batch after another). It stores the vectors, advances the embeddings generation and
// caches the embedder again, but only when the de-duplicated list and the generation are
// still what they were at the start: vectors of a list that a scrub, a review,
// an ingest or a de-duplication replaced meanwhile would sit beside the wrong messages, so
// the command fails instead and stores nothing. Reply: the number of vectors stored.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>

#include "blocking_work.hpp"
#include "context.hpp"
#include "errors.hpp"
#include "pipeline/email.hpp"

namespace pipeline {
class Embedder;
}

namespace cmd {

inline constexpr std::size_t kEmbedBatchSize = 32;

using pipeline::analysis_text;

// Loads the embedding model from `folder`; a failure is a `kind` error.
app::LentModel<pipeline::Embedder>::Loader embedder_loader(std::filesystem::path folder, app::ErrorKind kind);

app::Result<std::uint64_t> embed_emails(app::Context& context);

}
