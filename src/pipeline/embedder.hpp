#pragma once
// A loaded sentence-embedding model with its tokenizer: texts in, one unit-length float
// vector per text out (attention-masked mean of the token vectors, then L2 normalisation;
// a model that already gives one vector per text is only normalised).
//
// An Embedder is owned by one holder at a time (AppState's `cached_embedder`, or the
// blocking task that took it out). `embed_batch` may be called from several threads at once:
// the tokenizer is only read and the inference library's runs are thread-safe. Loading and
// embedding are slow and run off the command threads. Every failure is an `Embed` error; a failed
// `embed_batch` leaves the Embedder usable.
//   auto embedder = TRY(Embedder::create(ModelManager::model_dir()));
//   auto vectors = TRY(embedder->embed_batch(texts));   // texts.size() vectors, model's width

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "errors.hpp"

namespace pipeline {

// Every text is cut to this many tokens, special tokens included.
inline constexpr std::size_t kMaxEmbedTokens = 256;

class Embedder {
public:
    // Loads folder/"model.onnx" and folder/"tokenizer.json", both opened through one
    // descriptor of the folder (a pair replaced meanwhile gives the old pair or the new one,
    // never one file of each); the file's own padding and truncation are replaced by
    // batch-longest padding with id 0 and truncation at 256.
    // Both files are looked for before anything is loaded. `intra_op_threads` 0 gives the
    // model one thread per CPU.
    static app::Result<std::unique_ptr<Embedder>> create(std::filesystem::path const& folder, int intra_op_threads = 0);

    virtual ~Embedder();
    Embedder(Embedder const&) = delete;
    Embedder& operator=(Embedder const&) = delete;

    // One vector per text, in order; an empty list runs nothing. All texts go through the
    // tokenizer together and are padded to the longest, so callers bound the batch; a batch of
    // long texts runs the model as a few runs of fewer rows (platform::rows_per_run), which give
    // the vectors one run would.
    virtual app::Result<std::vector<std::vector<float>>> embed_batch(std::span<std::string const> texts);

    // The model takes an input named exactly "token_type_ids" (it is then fed zeros).
    bool has_token_type_ids() const;

protected:
    // For stand-ins in tests: an Embedder without a model fails every batch it is not
    // given another way to embed.
    Embedder();

private:
    struct Model;
    explicit Embedder(std::unique_ptr<Model> model);
    std::unique_ptr<Model> m_model;
};

// Mean of each row's token vectors whose mask value is exactly 1, then L2-normalised; a row
// without such a token gives zeros. `data` is row-major [batch, seq, hidden], `mask`
// [batch, seq]. Spans shorter than the sizes say give an empty list (callers check first).
std::vector<std::vector<float>> mean_pool(std::span<float const> data, std::span<std::int64_t const> mask,
    std::size_t batch, std::size_t seq, std::size_t hidden);

// Divides by the square root of the sum of squares (single precision, summed in index
// order, each square rounded on its own); a sum of 0 or NaN leaves the vector as it is.
void l2_normalise(std::span<float> vector);

}
