#include "commands/embed.hpp"

#include <algorithm>
#include <exception>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "blocking_work.hpp"
#include "pipeline/embedder.hpp"
#include "pipeline/model_download.hpp"
#include "platform/batches_at_once.hpp"
#include "stale_input.hpp"

namespace cmd {

namespace fs = std::filesystem;
using app::ErrorKind;
using pipeline::Embedder;
using pipeline::ScrubbedEmail;

namespace {

// Batches that run at once on the model's threads (platform/batches_at_once.hpp). The vectors
// are those of the batches one after another.
constexpr std::size_t kBatchesAtOnce = 4;

// On a blocking worker. A failed batch drops the embedder with the vectors made so far; the
// failure (or exception) reported is that of the first failed batch in order, as when the
// batches ran one after another: every batch before it has been taken and runs to its end.
app::Result<std::vector<std::vector<float>>> embed_all(Embedder& embedder, std::vector<std::string> const& texts)
{
    // Batches of texts of similar length (longest first, by bytes) pad little; the vectors go
    // back to the texts' own positions.
    std::vector<std::size_t> order(texts.size());
    for (std::size_t i = 0; i < order.size(); ++i)
        order[i] = i;
    std::ranges::stable_sort(order, [&](std::size_t a, std::size_t b) { return texts[a].size() > texts[b].size(); });
    std::size_t const batches = (order.size() + kEmbedBatchSize - 1) / kEmbedBatchSize;
    std::vector<std::vector<float>> vectors(texts.size());
    std::vector<std::optional<app::AppError>> failures(batches);
    std::vector<std::exception_ptr> thrown(batches);
    platform::run_batches_at_once(batches, kBatchesAtOnce, [&](std::size_t b) noexcept {
        auto const rows = std::span(order).subspan(b * kEmbedBatchSize, std::min(kEmbedBatchSize, order.size() - b * kEmbedBatchSize));
        try {
            std::vector<std::string> batch_texts;
            batch_texts.reserve(rows.size());
            for (auto index : rows)
                batch_texts.push_back(texts[index]);
            auto batch = embedder.embed_batch(batch_texts);
            if (!batch) {
                failures[b] = std::move(batch.error());
                return false;
            }
            for (std::size_t r = 0; r < rows.size() && r < batch->size(); ++r)
                vectors[rows[r]] = std::move((*batch)[r]);
            return true;
        } catch (...) {
            thrown[b] = std::current_exception();
            return false;
        }
    });
    for (std::size_t b = 0; b < batches; ++b) {
        if (thrown[b])
            std::rethrow_exception(thrown[b]);
        if (failures[b])
            return app::make_error(ErrorKind::Embed, "Embedding batch failed: {}", *failures[b]);
    }
    return vectors;
}

}

app::LentModel<Embedder>::Loader embedder_loader(fs::path folder, ErrorKind kind)
{
    return [folder = std::move(folder), kind]() -> app::Result<std::unique_ptr<Embedder>> {
        auto loaded = Embedder::create(folder);
        if (!loaded)
            return app::make_error(kind, "Failed to initialize embedder: {}", loaded.error());
        return std::move(*loaded);
    };
}

app::Result<std::uint64_t> embed_emails(app::Context& context)
{
    auto& state = context.state;
    pipeline::ModelLocations const locations;
    fs::path const folder = pipeline::ModelManager::model_dir(locations);
    if (!pipeline::ModelManager::is_downloaded(locations))
        return app::make_error(ErrorKind::Embed, "Model not downloaded. Download the model first.");

    // Read before the list, so that a change between the two is seen at the end.
    std::uint64_t const generation = state.embeddings_generation.copy();
    std::vector<ScrubbedEmail> const emails = state.deduped_emails.copy();
    if (emails.empty())
        return app::make_error(ErrorKind::Embed, "No deduplicated emails to embed. Run deduplication first.");
    std::vector<std::string> texts;
    texts.reserve(emails.size());
    for (auto const& email : emails)
        texts.push_back(analysis_text(email));

    auto vectors = TRY(app::run_with_cached_model(context.blocking, state.cached_embedder,
        { ErrorKind::Embed, "Embedding task panicked" }, embedder_loader(folder, ErrorKind::Embed), [&](app::LentModel<Embedder>& embedder) -> app::Result<std::vector<std::vector<float>>> {
            return embed_all(*TRY(embedder.get()), texts);
        }));
    std::size_t const count = vectors.size();

    bool stored = false;
    std::vector<std::vector<float>> replaced; // freed after the locks are released
    {
        // Three at once, in declaration order (see the locking rule in state.hpp). Holding the
        // list keeps a scrub, a de-duplication or an ingest from changing it between the check
        // and the store.
        auto deduped = state.deduped_emails.lock();
        auto stored_vectors = state.embeddings.lock();
        auto current_generation = state.embeddings_generation.lock();
        if (*current_generation == generation && *deduped == emails) {
            replaced = std::exchange(*stored_vectors, std::move(vectors));
            *current_generation += 1;
            stored = true;
        }
    }
    if (!stored)
        return app::input_changed(app::kEmbedding);
    return count;
}

}
