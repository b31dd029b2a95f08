#include "pipeline/ner/model_pass.hpp"

#include <algorithm>
#include <optional>
#include <thread>
#include <unordered_map>
#include <utility>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "pipeline/model_pair.hpp"
#include "platform/batches_at_once.hpp"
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

// The pass runs after the rules, alone, over batches of many rows: every core has work.
int inference_threads()
{
    return std::max(1, static_cast<int>(std::thread::hardware_concurrency()));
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

// Rows of one batch and their tokens, padding included: enough for the matrix products to keep
// every thread busy. Four 512-token chunks run faster per token than sixteen, whose attention
// scores (rows x heads x 512 x 512 floats) no longer stay in the caches; a batch of long rows
// runs as runs of fewer rows still (platform::rows_per_run), which hold half the memory.
constexpr std::size_t kBatchRows = 32;
constexpr std::size_t kBatchTokens = 2048;

// Batches that run at once. Some steps of a run use the calling thread alone, and the other
// runs' matrix products use the cores meanwhile: four at once run the building run's pass 7-8 %
// faster than one or two, though the masked fill's Where, the largest such step (a third of a
// lone run), is now rewritten away (platform/onnx/masked_fill.hpp). Each holds the memory of
// one run (platform::rows_per_run).
constexpr std::size_t kRunsAtOnce = 4;

struct NerScrubber::Model {
    platform::tokenizer::Tokenizer tokenizer;
    platform::onnx::Session session;
    bool has_token_type_ids = false;
    std::size_t batch_rows = 1; // most rows one run may hold
};

namespace {

// A batch-one export declares its inputs [1, sequence] and refuses a second row: several rows
// go into one run only when every input the pass gives leaves its first axis open.
bool batch_axis_is_open(platform::onnx::Session const& session, bool has_token_type_ids)
{
    auto const& names = session.input_names();
    auto const& shapes = session.input_shapes();
    for (std::size_t i = 0; i < std::min(names.size(), shapes.size()); ++i) {
        bool const given = names[i] == "input_ids" || names[i] == "attention_mask" || (has_token_type_ids && names[i] == "token_type_ids");
        if (given && !shapes[i].empty() && shapes[i].front() >= 0)
            return false;
    }
    return true;
}

}

NerScrubber::NerScrubber() = default;
NerScrubber::~NerScrubber() = default;

app::Result<std::unique_ptr<NerScrubber>> NerScrubber::from_dir(std::filesystem::path const& folder)
{
    auto load = [&]() -> app::Result<std::unique_ptr<NerScrubber>> {
        // One folder descriptor for both files: a download replacing the pair meanwhile gives
        // the old pair or the new one, never a mix.
        auto pair = ModelPair::open(folder);
        if (!pair && pair.error() == PairFile::Model)
            return app::make_error(ErrorKind::Scrub, "NER model not found at {}. Download it first.", (folder / "model.onnx").string());
        if (!pair)
            return app::make_error(ErrorKind::Scrub, "NER tokenizer not found at {}. Download it first.", (folder / "tokenizer.json").string());

        auto options = platform::onnx::SessionOptions::create(inference_threads());
        if (!options)
            return app::make_error(ErrorKind::Scrub, "Failed to create NER ONNX session: {}", options.error());
        auto session = [&]() -> platform::Expected<platform::onnx::Session> { return open_session(TRY(pair->read_model()), *options); }();
        if (!session)
            return app::make_error(ErrorKind::Scrub, "Failed to load NER ONNX model from {}: {}", pair->model_path().string(), session.error());
        auto text = pair->read_tokenizer();
        if (!text)
            return app::make_error(ErrorKind::Scrub, "Failed to load NER tokenizer: {}", text.error());
        auto tokenizer = platform::tokenizer::Tokenizer::from_json(*text);
        if (!tokenizer)
            return app::make_error(ErrorKind::Scrub, "Failed to load NER tokenizer: {}", tokenizer.error());
        if (auto set = tokenizer->set_truncation(truncation_settings()); !set)
            return app::make_error(ErrorKind::Scrub, "Failed to set NER truncation: {}", set.error());

        auto const& inputs = session->input_names();
        bool const has_types = std::ranges::find(inputs, "token_type_ids") != inputs.end();
        std::size_t const rows = batch_axis_is_open(*session, has_types) ? kBatchRows : 1;
        std::unique_ptr<NerScrubber> scrubber(new NerScrubber);
        scrubber->m_model.reset(new Model { std::move(*tokenizer), std::move(*session), has_types, rows });
        return scrubber;
    };
    // A load that runs out of memory is a load that failed: the scrub goes on with the rules.
    try {
        return load();
    } catch (std::exception const& error) {
        return app::make_error(ErrorKind::Scrub, "Failed to load NER model from {}: {}", folder.string(), error.what());
    }
}

namespace {

// One raw subject or body of the batch.
struct Piece {
    std::size_t email = 0;
    ner::Field field = ner::Field::Subject;
    std::string_view text;
    std::vector<ner::Chunk> chunks;     // empty: the model reads the text whole
    std::vector<std::size_t> segments;  // what the model reads, in text order
    std::optional<app::AppError> error; // of its tokenizing
    std::optional<std::size_t> same_as; // an earlier piece of the same text, whose work it shares
};

// One text the model reads in one run: a whole piece, or one chunk of a long one.
struct Segment {
    std::string_view text;
    platform::tokenizer::Encoding encoding;
    app::Result<std::vector<Entity>> found = std::vector<Entity> {};
};

// One model run over the segments `rows` of `segments`, padded to `seq` tokens: each segment
// gets its entities, or the run fails as a whole.
app::Result<void> run_rows(platform::onnx::Session& session, bool has_token_type_ids, std::span<std::size_t const> rows,
    std::span<Segment> segments, std::size_t seq)
{
    std::size_t const batch = rows.size();
    std::vector<std::int64_t> ids(batch * seq, 0);
    std::vector<std::int64_t> mask(batch * seq, 0);
    for (std::size_t r = 0; r < batch; ++r) {
        auto const& encoding = segments[rows[r]].encoding;
        std::ranges::copy(encoding.ids, ids.begin() + static_cast<std::ptrdiff_t>(r * seq));
        std::ranges::copy(encoding.attention_mask, mask.begin() + static_cast<std::ptrdiff_t>(r * seq));
    }
    std::vector<std::int64_t> const shape { static_cast<std::int64_t>(batch), static_cast<std::int64_t>(seq) };
    std::vector<platform::onnx::NamedInput> inputs;
    auto id_tensor = platform::onnx::Tensor::int64(std::move(ids), shape);
    if (!id_tensor)
        return app::make_error(ErrorKind::Scrub, "NER input_ids tensor: {}", id_tensor.error());
    inputs.push_back({ "input_ids", std::move(*id_tensor) });
    auto mask_tensor = platform::onnx::Tensor::int64(std::move(mask), shape);
    if (!mask_tensor)
        return app::make_error(ErrorKind::Scrub, "NER attention_mask tensor: {}", mask_tensor.error());
    inputs.push_back({ "attention_mask", std::move(*mask_tensor) });
    if (has_token_type_ids) {
        auto types = platform::onnx::Tensor::int64(std::vector<std::int64_t>(batch * seq, 0), shape);
        if (!types)
            return app::make_error(ErrorKind::Scrub, "NER token_type_ids tensor: {}", types.error());
        inputs.push_back({ "token_type_ids", std::move(*types) });
    }

    auto output = session.run(inputs);
    if (!output)
        return app::make_error(ErrorKind::Scrub, "NER ONNX inference failed: {}", output.error());
    auto scores = output->to_float32();
    if (!scores)
        return app::make_error(ErrorKind::Scrub, "NER output extraction failed: {}", scores.error());
    auto const& dims = scores->shape;
    bool const fits = dims.size() == 3 && dims[0] == shape[0] && dims[1] == shape[1] && dims[2] >= 0
        && (dims[2] == 0 || batch * seq <= scores->data.size() / static_cast<std::size_t>(dims[2]));
    if (!fits)
        return app::make_error(ErrorKind::Scrub, "NER unexpected output shape: [{}]", fmt::join(dims, ", "));

    auto const labels = static_cast<std::size_t>(dims[2]);
    for (std::size_t r = 0; r < batch; ++r) {
        auto& segment = segments[rows[r]];
        std::size_t const n = segment.encoding.size();
        std::vector<std::int64_t> const row_shape { 1, static_cast<std::int64_t>(n), dims[2] };
        auto decoded = ner::decode_labels(std::span(scores->data).subspan(r * seq * labels, n * labels), row_shape, n);
        if (!decoded) {
            segment.found = std::unexpected(decoded.error());
            continue;
        }
        std::vector<ner::TokenRange> ranges;
        ranges.reserve(n);
        for (auto const& offset : segment.encoding.offsets)
            ranges.push_back({ offset.start, offset.end });
        segment.found = ner::merge_entities(segment.text, *decoded, ranges);
    }
    return {};
}

// A batch pads to its first (longest) row. A long batch runs as a few runs of fewer rows, each
// padded as the whole batch is, so that a run's attention scores stay within bounds; a row's
// scores depend only on its own tokens and that length. A run of several rows can fail where
// each row alone runs (a model that takes fewer rows than it was given): a segment counts as
// failed only once it has failed alone.
void run_batch(platform::onnx::Session& session, bool has_token_type_ids, std::span<std::size_t const> rows,
    std::span<Segment> segments)
{
    std::size_t const seq = segments[rows.front()].encoding.size();
    std::size_t const per_run = platform::rows_per_run(rows.size(), seq);
    for (std::size_t first = 0; first < rows.size(); first += per_run) {
        auto const part = rows.subspan(first, std::min(per_run, rows.size() - first));
        auto ran = run_rows(session, has_token_type_ids, part, segments, seq);
        if (ran)
            continue;
        if (rows.size() == 1) {
            segments[rows.front()].found = std::unexpected(std::move(ran.error()));
            return;
        }
        for (std::size_t const row : part) {
            auto alone = run_rows(session, has_token_type_ids, std::span(&row, 1), segments, segments[row].encoding.size());
            if (!alone)
                segments[row].found = std::unexpected(std::move(alone.error()));
        }
    }
}

// Runs `batches` (rows of `segments`) a few at once; each batch writes only its own rows.
void run_batches(platform::onnx::Session& session, bool has_token_type_ids, std::span<std::span<std::size_t const> const> batches,
    std::span<Segment> segments)
{
    platform::run_batches_at_once(batches.size(), kRunsAtOnce, [&](std::size_t b) noexcept {
        try {
            run_batch(session, has_token_type_ids, batches[b], segments);
        } catch (std::exception const& error) {
            for (auto index : batches[b])
                segments[index].found = app::make_error(ErrorKind::Scrub, "NER ONNX inference failed: {}", error.what());
        }
        return true;
    });
}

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

    Segment segment;
    segment.text = text;
    segment.encoding = std::move(*encoding);
    std::size_t const row = 0;
    run_batch(m_model->session, m_model->has_token_type_ids, std::span(&row, 1), std::span(&segment, 1));
    return std::move(segment.found);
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
    auto const chunks = ner::split_chunks(text, *counted);
    std::vector<std::vector<Entity>> found;
    for (auto const& chunk : chunks)
        found.push_back(TRY(predict_entities(text.substr(chunk.start, chunk.end - chunk.start))));
    return ner::join_chunk_entities(text, chunks, std::move(found));
}

std::vector<Entity> ner::join_chunk_entities(std::string_view text, std::span<Chunk const> chunks,
    std::vector<std::vector<Entity>> found)
{
    std::vector<Entity> all;
    for (std::size_t i = 0; i < std::min(chunks.size(), found.size()); ++i) {
        for (auto& entity : found[i]) {
            entity.start += chunks[i].start;
            entity.end += chunks[i].start;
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

std::vector<app::Result<void>> NerScrubber::enhance_all_with_raw(std::span<ScrubbedEmail> emails, std::span<RawEmail const> raws)
{
    std::vector<app::Result<void>> results(emails.size());
    std::size_t const count = std::min(emails.size(), raws.size());
    if (!m_model) {
        // A stand-in without a model answers one e-mail at a time.
        for (std::size_t i = 0; i < count; ++i)
            results[i] = enhance_scrubbing_with_raw(emails[i], raws[i].subject, raws[i].body);
        return results;
    }

    std::vector<Piece> pieces;
    auto add_piece = [&](std::size_t email, ner::Field field, std::string_view text) {
        if (text.empty())
            return;
        Piece piece;
        piece.email = email;
        piece.field = field;
        piece.text = text;
        pieces.push_back(std::move(piece));
    };
    for (std::size_t i = 0; i < count; ++i) {
        add_piece(i, ner::Field::Subject, raws[i].subject);
        add_piece(i, ner::Field::Body, raws[i].body);
    }

    // Tokenized whole and untruncated first, as predict_entities_chunked counts: a text within
    // the limit is then read as it is, a longer one by chunks (tokenized with truncation).
    // A text met again (a subject of a thread, a resent body, a chunk of a quoted message) has
    // the same tokens and entities: it is tokenized and run once. A text within the limit reads
    // the same whether as a whole piece or as a chunk, which truncation leaves alone.
    auto& tokenizer = m_model->tokenizer;
    std::vector<Segment> segments;
    std::unordered_map<std::string_view, std::size_t> piece_of_text, segment_of_text;
    tokenizer.no_truncation();
    for (std::size_t p = 0; p < pieces.size(); ++p) {
        auto& piece = pieces[p];
        if (auto [earlier, added] = piece_of_text.try_emplace(piece.text, p); !added) {
            piece.same_as = earlier->second;
            continue;
        }
        auto counted = tokenizer.encode(piece.text);
        if (!counted) {
            piece.error = app::AppError(ErrorKind::Scrub, fmt::format("NER tokenization failed: {}", counted.error()));
            continue;
        }
        platform::log::info(kLogTarget, "NER tokenized text: {} chars → {} tokens (limit {})", piece.text.size(), counted->size(), kNerTokenLimit);
        if (counted->size() <= kNerTokenLimit) {
            Segment whole;
            whole.text = piece.text;
            whole.encoding = std::move(*counted);
            piece.segments.push_back(segments.size());
            segment_of_text.emplace(piece.text, segments.size());
            segments.push_back(std::move(whole));
        } else {
            platform::log::info(kLogTarget, "NER text exceeds {} tokens ({} tokens), splitting into chunks", kNerTokenLimit, counted->size());
            piece.chunks = ner::split_chunks(piece.text, *counted);
        }
    }
    (void)tokenizer.set_truncation(truncation_settings());
    for (auto& piece : pieces) {
        if (piece.same_as || piece.error || piece.chunks.empty())
            continue;
        for (auto const& chunk : piece.chunks) {
            Segment segment;
            segment.text = piece.text.substr(chunk.start, chunk.end - chunk.start);
            if (auto earlier = segment_of_text.find(segment.text); earlier != segment_of_text.end()) {
                piece.segments.push_back(earlier->second);
                continue;
            }
            if (!segment.text.empty()) {
                auto encoding = tokenizer.encode(segment.text);
                if (!encoding)
                    segment.found = app::make_error(ErrorKind::Scrub, "NER tokenization failed: {}", encoding.error());
                else
                    segment.encoding = std::move(*encoding);
            }
            piece.segments.push_back(segments.size());
            segment_of_text.emplace(segment.text, segments.size());
            segments.push_back(std::move(segment));
        }
    }
    for (auto& piece : pieces) {
        if (!piece.same_as)
            continue;
        auto const& earlier = pieces[*piece.same_as];
        piece.chunks = earlier.chunks;
        piece.segments = earlier.segments;
        piece.error = earlier.error;
    }

    // Longest first, so each batch pads to its first row's length.
    std::vector<std::size_t> order;
    for (std::size_t i = 0; i < segments.size(); ++i) {
        auto const& encoding = segments[i].encoding;
        std::size_t const n = encoding.size();
        if (segments[i].found && n > 0 && encoding.attention_mask.size() == n && encoding.offsets.size() == n)
            order.push_back(i);
    }
    std::ranges::stable_sort(order, [&](std::size_t a, std::size_t b) { return segments[a].encoding.size() > segments[b].encoding.size(); });
    std::vector<std::span<std::size_t const>> batches;
    for (std::size_t first = 0; first < order.size();) {
        std::size_t const seq = segments[order[first]].encoding.size();
        std::size_t rows = 1;
        // A row joins only while its padding stays small: at least three quarters of the
        // first row's length (attention costs grow with the square of the padded length).
        while (first + rows < order.size() && rows < m_model->batch_rows && (rows + 1) * seq <= kBatchTokens
            && 4 * segments[order[first + rows]].encoding.size() >= 3 * seq)
            ++rows;
        batches.push_back(std::span<std::size_t const>(order).subspan(first, rows));
        first += rows;
    }
    run_batches(m_model->session, m_model->has_token_type_ids, batches, segments);

    for (std::size_t p = 0; p < pieces.size(); ++p) {
        auto& piece = pieces[p];
        auto& result = results[piece.email];
        // A failed subject leaves the e-mail unchanged: its body is not looked at.
        if (!result)
            continue;
        if (piece.error) {
            result = std::unexpected(*piece.error);
            continue;
        }
        std::vector<std::vector<Entity>> found;
        for (auto index : piece.segments) {
            if (!segments[index].found) {
                result = std::unexpected(segments[index].found.error());
                break;
            }
            found.push_back(*segments[index].found); // a segment may serve several pieces
        }
        if (!result)
            continue;
        auto entities = piece.chunks.empty() ? std::move(found.front()) : ner::join_chunk_entities(piece.text, piece.chunks, std::move(found));
        ner::apply_names(emails[piece.email], piece.field, std::move(entities), piece.text.size());
    }
    return results;
}


}
