#include "pipeline/ner/model_pass.hpp"

#include <algorithm>
#include <thread>

#include "platform/log.hpp"
#include "platform/onnx/session.hpp"
#include "platform/text.hpp"
#include "platform/tokenizer/tokenizer.hpp"

namespace pipeline {

using app::ErrorKind;

namespace {

constexpr std::string_view kLogTarget = "vestriel_lib::pipeline::ner";

platform::tokenizer::Truncation truncation_settings()
{
    return platform::tokenizer::Truncation {
        .max_length = kNerTokenLimit,
        .stride = 0,
        .strategy = platform::tokenizer::TruncationStrategy::LongestFirst,
        .direction = platform::tokenizer::Direction::Right,
    };
}

// A model run is short and the scrub runs one message at a time: a few threads help, all of
// them would compete with the rest of the blocking pool.
int inference_threads()
{
    auto const cores = static_cast<int>(std::thread::hardware_concurrency());
    return std::clamp(cores / 2, 1, 4);
}

}

std::string_view entity_kind_name(EntityKind kind)
{
    switch (kind) {
    case EntityKind::Person:
        return "Person";
    case EntityKind::Organization:
        return "Organization";
    case EntityKind::Location:
        return "Location";
    case EntityKind::Misc:
        break;
    }
    return "Misc";
}

struct NerScrubber::Model {
    platform::tokenizer::Tokenizer tokenizer;
    platform::onnx::Session session;
    bool has_token_type_ids = false;
};

NerScrubber::NerScrubber() = default;
NerScrubber::~NerScrubber() = default;

app::Result<std::unique_ptr<NerScrubber>> NerScrubber::from_dir(std::filesystem::path const& folder)
{
    auto model_path = folder / "model.onnx";
    auto tokenizer_path = folder / "tokenizer.json";
    std::error_code error;
    if (!std::filesystem::exists(model_path, error))
        return app::make_error(ErrorKind::Scrub, "NER model not found at {}. Download it first.", model_path.string());
    if (!std::filesystem::exists(tokenizer_path, error))
        return app::make_error(ErrorKind::Scrub, "NER tokenizer not found at {}. Download it first.", tokenizer_path.string());

    auto options = platform::onnx::SessionOptions::create(inference_threads());
    if (!options)
        return app::make_error(ErrorKind::Scrub, "Failed to create NER ONNX session: {}", options.error());
    auto session = platform::onnx::Session::open(model_path, *options);
    if (!session)
        return app::make_error(ErrorKind::Scrub, "Failed to load NER ONNX model from {}: {}", model_path.string(), session.error());
    auto tokenizer = platform::tokenizer::Tokenizer::from_file(tokenizer_path);
    if (!tokenizer)
        return app::make_error(ErrorKind::Scrub, "Failed to load NER tokenizer: {}", tokenizer.error());
    if (auto set = tokenizer->set_truncation(truncation_settings()); !set)
        return app::make_error(ErrorKind::Scrub, "Failed to set NER truncation: {}", set.error());

    auto const& inputs = session->input_names();
    bool const has_types = std::ranges::find(inputs, "token_type_ids") != inputs.end();
    std::unique_ptr<NerScrubber> scrubber(new NerScrubber);
    scrubber->m_model.reset(new Model { std::move(*tokenizer), std::move(*session), has_types });
    return scrubber;
}

app::Result<std::vector<Entity>> NerScrubber::predict_entities(std::string_view text)
{
    if (text.empty())
        return std::vector<Entity> {};
    if (!m_model)
        return app::make_error(ErrorKind::Scrub, "NER ONNX inference failed: {}", "no model loaded");
    auto encoding = m_model->tokenizer.encode(text);
    if (!encoding)
        return app::make_error(ErrorKind::Scrub, "NER tokenization failed: {}", encoding.error());
    std::size_t const n = encoding->size();
    if (n == 0 || encoding->attention_mask.size() != n || encoding->offsets.size() != n)
        return std::vector<Entity> {};

    std::vector<std::int64_t> const shape { 1, static_cast<std::int64_t>(n) };
    std::vector<platform::onnx::NamedInput> inputs;
    auto ids = platform::onnx::Tensor::int64({ encoding->ids.begin(), encoding->ids.end() }, shape);
    if (!ids)
        return app::make_error(ErrorKind::Scrub, "NER input_ids tensor: {}", ids.error());
    inputs.push_back({ "input_ids", std::move(*ids) });
    auto mask = platform::onnx::Tensor::int64({ encoding->attention_mask.begin(), encoding->attention_mask.end() }, shape);
    if (!mask)
        return app::make_error(ErrorKind::Scrub, "NER attention_mask tensor: {}", mask.error());
    inputs.push_back({ "attention_mask", std::move(*mask) });
    if (m_model->has_token_type_ids) {
        auto types = platform::onnx::Tensor::int64(std::vector<std::int64_t>(n, 0), shape);
        if (!types)
            return app::make_error(ErrorKind::Scrub, "NER token_type_ids tensor: {}", types.error());
        inputs.push_back({ "token_type_ids", std::move(*types) });
    }

    auto output = m_model->session.run(inputs);
    if (!output)
        return app::make_error(ErrorKind::Scrub, "NER ONNX inference failed: {}", output.error());
    auto scores = output->to_float32();
    if (!scores)
        return app::make_error(ErrorKind::Scrub, "NER output extraction failed: {}", scores.error());
    auto labels = TRY(ner::decode_labels(scores->data, scores->shape, n));

    std::vector<ner::TokenRange> ranges;
    ranges.reserve(n);
    for (auto const& offset : encoding->offsets)
        ranges.push_back({ offset.start, offset.end });
    return ner::merge_entities(text, labels, ranges);
}

app::Result<std::vector<Entity>> NerScrubber::predict_entities_chunked(std::string_view text)
{
    if (!m_model)
        return predict_entities(text);
    auto& tokenizer = m_model->tokenizer;
    tokenizer.no_truncation();
    auto counted = tokenizer.encode(text);
    // Restored before the result is looked at: a failed count must not leave it switched off.
    (void)tokenizer.set_truncation(truncation_settings());
    if (!counted)
        return app::make_error(ErrorKind::Scrub, "NER tokenization failed: {}", counted.error());
    std::size_t const count = counted->size();
    platform::log::info(kLogTarget, "NER tokenized text: {} chars → {} tokens (limit {})", text.size(), count, kNerTokenLimit);
    if (count <= kNerTokenLimit)
        return predict_entities(text);

    platform::log::info(kLogTarget, "NER text exceeds {} tokens ({} tokens), splitting into chunks", kNerTokenLimit, count);
    std::vector<Entity> all;
    for (auto const& chunk : ner::split_chunks(text)) {
        auto found = TRY(predict_entities(text.substr(chunk.start, chunk.end - chunk.start)));
        for (auto& entity : found) {
            entity.start += chunk.start;
            entity.end += chunk.start;
            entity.text = std::string(text.substr(entity.start, entity.end - entity.start));
            all.push_back(std::move(entity));
        }
    }
    std::ranges::stable_sort(all, [](Entity const& a, Entity const& b) {
        return a.start != b.start ? a.start < b.start : a.end > b.end;
    });
    std::vector<Entity> kept;
    for (auto& entity : all) {
        if (kept.empty() || entity.start >= kept.back().end)
            kept.push_back(std::move(entity));
    }
    return kept;
}

}
