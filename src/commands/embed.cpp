#include "commands/embed.hpp"

#include <algorithm>
#include <filesystem>
#include <memory>
#include <span>
#include <utility>
#include <vector>

#include "pipeline/embedder.hpp"
#include "pipeline/model_download.hpp"

namespace cmd {

namespace fs = std::filesystem;
using app::ErrorKind;
using pipeline::Embedder;
using pipeline::ScrubbedEmail;

namespace {

struct Embedded {
    std::vector<std::vector<float>> vectors;
    std::unique_ptr<Embedder> embedder;
};

// On a blocking worker. A failed batch drops the embedder with the vectors made so far.
app::Result<Embedded> embed_all(std::unique_ptr<Embedder> embedder, fs::path const& folder, std::vector<std::string> const& texts)
{
    if (!embedder) {
        auto loaded = Embedder::create(folder);
        if (!loaded)
            return app::make_error(ErrorKind::Embed, "Failed to initialize embedder: {}", loaded.error());
        embedder = std::move(*loaded);
    }
    // Batches of texts of similar length (longest first, by bytes) pad little; the vectors go
    // back to the texts' own positions.
    std::vector<std::size_t> order(texts.size());
    for (std::size_t i = 0; i < order.size(); ++i)
        order[i] = i;
    std::ranges::stable_sort(order, [&](std::size_t a, std::size_t b) { return texts[a].size() > texts[b].size(); });
    std::vector<std::vector<float>> vectors(texts.size());
    std::vector<std::string> batch_texts;
    for (std::size_t start = 0; start < order.size(); start += kEmbedBatchSize) {
        auto const rows = std::span(order).subspan(start, std::min(kEmbedBatchSize, order.size() - start));
        batch_texts.clear();
        for (auto index : rows)
            batch_texts.push_back(texts[index]);
        auto batch = embedder->embed_batch(batch_texts);
        if (!batch)
            return app::make_error(ErrorKind::Embed, "Embedding batch failed: {}", batch.error());
        for (std::size_t r = 0; r < rows.size() && r < batch->size(); ++r)
            vectors[rows[r]] = std::move((*batch)[r]);
    }
    return Embedded { std::move(vectors), std::move(embedder) };
}

void cache(app::AppState& state, std::unique_ptr<Embedder> embedder)
{
    state.cached_embedder.replace(std::move(embedder)); // one found there now is dropped
}

}

std::string analysis_text(ScrubbedEmail const& email)
{
    std::string text;
    text.reserve(email.subject_scrubbed.size() + 1 + email.body_scrubbed.size());
    text += email.subject_scrubbed;
    text += ' ';
    text += email.body_scrubbed;
    return text;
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

    std::unique_ptr<Embedder> embedder = state.cached_embedder.take();
    auto outcome = context.blocking.run([&] { return embed_all(std::move(embedder), folder, texts); });
    if (!outcome)
        return app::make_error(ErrorKind::Embed, "Embedding task panicked: {}", outcome.error());
    if (!*outcome)
        return std::unexpected(std::move(outcome->error()));
    Embedded embedded = std::move(**outcome);
    std::size_t const count = embedded.vectors.size();

    bool stored = false;
    {
        // The only place that holds three slots, always in this order; every other command
        // takes these one at a time, so no cycle can form. Holding the list keeps a scrub or an
        // ingest from emptying it between the check and the store.
        auto deduped = state.deduped_emails.lock();
        auto current_generation = state.embeddings_generation.lock();
        if (*current_generation == generation && *deduped == emails) {
            state.embeddings.replace(std::move(embedded.vectors));
            *current_generation += 1;
            stored = true;
        }
    }
    cache(state, std::move(embedded.embedder)); // the model is sound either way
    if (!stored)
        return app::make_error(ErrorKind::Embed, "Deduplicated emails changed while embedding. Run embedding again.");
    return count;
}

}
