#include "pipeline/embedder.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <system_error>
#include <thread>
#include <utility>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "pipeline/model_pair.hpp"
#include "platform/batches_at_once.hpp"
#include "platform/onnx/session.hpp"
#include "platform/tokenizer/tokenizer.hpp"

namespace pipeline {

namespace fs = std::filesystem;
using app::ErrorKind;
using platform::onnx::NamedInput;
using platform::onnx::Session;
using platform::onnx::SessionOptions;
using platform::onnx::Tensor;
using platform::tokenizer::Tokenizer;

struct Embedder::Model {
    Session session;
    Tokenizer tokenizer;
    bool has_token_type_ids;
};

namespace {

constexpr char kTokenTypeIds[] = "token_type_ids";

int threads_or_default(int intra_op_threads)
{
    if (intra_op_threads > 0)
        return intra_op_threads;
    return static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
}

// A product of tensor sizes; one too large for memory cannot be met by any output, so it
// saturates instead of wrapping round to a small number that would pass the size check.
std::size_t saturating_product(std::initializer_list<std::size_t> factors)
{
    std::size_t product = 1;
    for (std::size_t factor : factors) {
        if (__builtin_mul_overflow(product, factor, &product))
            return std::numeric_limits<std::size_t>::max();
    }
    return product;
}

std::size_t dimension(std::int64_t value)
{
    return value < 0 ? std::numeric_limits<std::size_t>::max() : static_cast<std::size_t>(value);
}

}

Embedder::Embedder() = default;

Embedder::Embedder(std::unique_ptr<Model> model)
    : m_model(std::move(model))
{
}

Embedder::~Embedder() = default;

bool Embedder::has_token_type_ids() const
{
    return m_model && m_model->has_token_type_ids;
}

app::Result<std::unique_ptr<Embedder>> Embedder::create(fs::path const& folder, int intra_op_threads)
{
    // One folder descriptor for both files: a download replacing the pair meanwhile gives
    // the old pair or the new one, never a mix.
    auto pair = ModelPair::open(folder);
    if (!pair && pair.error() == PairFile::Model)
        return app::make_error(ErrorKind::Embed, "ONNX model not found at {}", (folder / "model.onnx").string());
    if (!pair)
        return app::make_error(ErrorKind::Embed, "Tokenizer not found at {}", (folder / "tokenizer.json").string());

    auto options = SessionOptions::create(threads_or_default(intra_op_threads));
    if (!options)
        return app::make_error(ErrorKind::Embed, "Failed to create ONNX session builder: {}", options.error());
    auto session = [&]() -> platform::Expected<Session> { return open_session(TRY(pair->read_model()), *options); }();
    if (!session)
        return app::make_error(ErrorKind::Embed, "Failed to load ONNX model from {}: {}", pair->model_path().string(), session.error());

    auto text = pair->read_tokenizer();
    if (!text)
        return app::make_error(ErrorKind::Embed, "Failed to load tokenizer: {}", text.error());
    auto tokenizer = Tokenizer::from_json(*text);
    if (!tokenizer)
        return app::make_error(ErrorKind::Embed, "Failed to load tokenizer: {}", tokenizer.error());
    platform::tokenizer::Padding padding;
    padding.fixed_length.reset();
    padding.direction = platform::tokenizer::Direction::Right;
    padding.pad_to_multiple_of.reset();
    padding.pad_id = 0;
    padding.pad_type_id = 0;
    padding.pad_token = "[PAD]";
    tokenizer->set_padding(std::move(padding));
    platform::tokenizer::Truncation truncation;
    truncation.max_length = kMaxEmbedTokens;
    truncation.stride = 0;
    truncation.strategy = platform::tokenizer::TruncationStrategy::LongestFirst;
    truncation.direction = platform::tokenizer::Direction::Right;
    if (auto set = tokenizer->set_truncation(truncation); !set)
        return app::make_error(ErrorKind::Embed, "Failed to set truncation: {}", set.error());

    auto const& inputs = session->input_names();
    bool const has_types = std::find(inputs.begin(), inputs.end(), kTokenTypeIds) != inputs.end();
    auto model = std::make_unique<Model>(Model { std::move(*session), std::move(*tokenizer), has_types });
    return std::unique_ptr<Embedder>(new Embedder(std::move(model)));
}

namespace {

// One model run over `rows` rows of the batch's `seq`-long ids and mask, from row `first`.
app::Result<std::vector<std::vector<float>>> run_rows(Session const& session, bool has_token_type_ids, std::span<std::int64_t const> all_ids,
    std::span<std::int64_t const> all_mask, std::size_t first, std::size_t rows, std::size_t seq)
{
    std::size_t const n = rows;
    auto const slice = [&](std::span<std::int64_t const> values) {
        auto const begin = values.begin() + static_cast<std::ptrdiff_t>(first * seq);
        return std::vector<std::int64_t>(begin, begin + static_cast<std::ptrdiff_t>(n * seq));
    };
    std::vector<std::int64_t> const mask = slice(all_mask); // the mask is needed again for pooling
    std::vector<std::int64_t> const shape { static_cast<std::int64_t>(n), static_cast<std::int64_t>(seq) };
    auto id_tensor = Tensor::int64(slice(all_ids), shape);
    if (!id_tensor)
        return app::make_error(ErrorKind::Embed, "Failed to create input_ids tensor: {}", id_tensor.error());
    auto mask_tensor = Tensor::int64(mask, shape);
    if (!mask_tensor)
        return app::make_error(ErrorKind::Embed, "Failed to create attention_mask tensor: {}", mask_tensor.error());
    std::vector<NamedInput> inputs;
    inputs.reserve(3);
    inputs.push_back({ "input_ids", std::move(*id_tensor) });
    inputs.push_back({ "attention_mask", std::move(*mask_tensor) });
    if (has_token_type_ids) {
        auto type_tensor = Tensor::int64(std::vector<std::int64_t>(n * seq, 0), shape);
        if (!type_tensor)
            return app::make_error(ErrorKind::Embed, "Failed to create token_type_ids tensor: {}", type_tensor.error());
        inputs.push_back({ kTokenTypeIds, std::move(*type_tensor) });
    }

    auto output = session.run(inputs);
    if (!output)
        return app::make_error(ErrorKind::Embed, "ONNX inference failed: {}", output.error());
    auto tensor = output->to_float32();
    if (!tensor)
        return app::make_error(ErrorKind::Embed, "Failed to extract output tensor: {}", tensor.error());
    std::vector<float> const& data = tensor->data;
    std::vector<std::int64_t> const& dims = tensor->shape;

    if (dims.size() == 2) {
        std::size_t const hidden = dimension(dims[1]);
        std::size_t const needed = saturating_product({ n, hidden });
        if (data.size() < needed)
            return app::make_error(ErrorKind::Embed, "Output tensor size mismatch: expected at least {} elements, got {}", needed, data.size());
        std::vector<std::vector<float>> vectors;
        vectors.reserve(n);
        for (std::size_t row = 0; row < n; ++row) {
            auto begin = data.begin() + static_cast<std::ptrdiff_t>(row * hidden);
            std::vector<float> vector(begin, begin + static_cast<std::ptrdiff_t>(hidden));
            l2_normalise(vector);
            vectors.push_back(std::move(vector));
        }
        return vectors;
    }
    if (dims.size() == 3) {
        std::size_t const tokens = dimension(dims[1]);
        std::size_t const hidden = dimension(dims[2]);
        std::size_t const needed = saturating_product({ n, tokens, hidden });
        if (data.size() < needed)
            return app::make_error(ErrorKind::Embed, "Output tensor size mismatch: expected at least {} elements, got {}", needed, data.size());
        if (tokens != seq)
            return app::make_error(ErrorKind::Embed, "Tokenizer seq_len ({}) != model output seq_len ({})", seq, dims[1]);
        return mean_pool(data, mask, n, tokens, hidden);
    }
    return app::make_error(ErrorKind::Embed, "Unexpected output tensor shape: expected 2D or 3D, got {}D ([{}])", dims.size(),
        fmt::join(dims, ", "));
}

}

app::Result<std::vector<std::vector<float>>> Embedder::embed_batch(std::span<std::string const> texts)
{
    if (texts.empty())
        return std::vector<std::vector<float>> {};
    if (!m_model)
        return app::make_error(ErrorKind::Embed, "ONNX inference failed: no model loaded");

    auto encodings = m_model->tokenizer.encode_batch(texts);
    if (!encodings)
        return app::make_error(ErrorKind::Embed, "Tokenization failed: {}", encodings.error());
    std::size_t const n = encodings->size();
    std::size_t const seq = n == 0 ? 0 : encodings->front().size();
    if (n == 0 || seq == 0)
        return app::make_error(ErrorKind::Embed, "Tokenizer produced zero-length sequences");

    // Padding makes every row `seq` long; a shorter one is padded with zeros all the same.
    std::vector<std::int64_t> ids(n * seq, 0);
    std::vector<std::int64_t> mask(n * seq, 0);
    for (std::size_t row = 0; row < n; ++row) {
        auto const& encoding = (*encodings)[row];
        std::size_t const length = std::min({ seq, encoding.ids.size(), encoding.attention_mask.size() });
        std::int64_t* id_row = ids.data() + row * seq;
        std::int64_t* mask_row = mask.data() + row * seq;
        for (std::size_t column = 0; column < length; ++column) {
            id_row[column] = encoding.ids[column];
            mask_row[column] = encoding.attention_mask[column];
        }
    }
    encodings->clear();

    // A long batch runs as a few runs of fewer rows, each padded as the whole batch is: a row's
    // vector depends only on its own tokens and that length, so the vectors are those of one
    // run, and the attention scores of a run (rows x heads x seq x seq) stay within bounds.
    std::size_t const per_run = platform::rows_per_run(n, seq);
    if (per_run >= n)
        return run_rows(m_model->session, m_model->has_token_type_ids, ids, mask, 0, n, seq);
    std::vector<std::vector<float>> vectors;
    vectors.reserve(n);
    for (std::size_t first = 0; first < n; first += per_run) {
        auto part = TRY(run_rows(m_model->session, m_model->has_token_type_ids, ids, mask, first, std::min(per_run, n - first), seq));
        for (auto& vector : part)
            vectors.push_back(std::move(vector));
    }
    return vectors;
}

// Kept apart from contraction so that every square is rounded before it is added.
#if defined(__clang__)
void l2_normalise(std::span<float> vector)
{
#pragma clang fp contract(off)
#else
__attribute__((optimize("fp-contract=off"))) void l2_normalise(std::span<float> vector)
{
#endif
    float sum = 0.0f;
    for (float value : vector) {
        float const square = value * value;
        sum += square;
    }
    if (!(sum > 0.0f))
        return;
    float const norm = std::sqrt(sum);
    for (float& value : vector)
        value /= norm;
}

std::vector<std::vector<float>> mean_pool(std::span<float const> data, std::span<std::int64_t const> mask,
    std::size_t batch, std::size_t seq, std::size_t hidden)
{
    std::size_t const rows = saturating_product({ batch, seq });
    if (mask.size() < rows || data.size() < saturating_product({ rows, hidden }))
        return {};
    std::vector<std::vector<float>> pooled;
    pooled.reserve(batch);
    for (std::size_t b = 0; b < batch; ++b) {
        std::vector<float> sum(hidden, 0.0f);
        float count = 0.0f;
        for (std::size_t t = 0; t < seq; ++t) {
            std::size_t const token = b * seq + t;
            if (mask[token] != 1)
                continue;
            float const* values = data.data() + token * hidden;
            for (std::size_t k = 0; k < hidden; ++k)
                sum[k] += values[k];
            count += 1.0f;
        }
        if (count > 0.0f) {
            for (float& value : sum)
                value /= count;
        }
        l2_normalise(sum);
        pooled.push_back(std::move(sum));
    }
    return pooled;
}

}
