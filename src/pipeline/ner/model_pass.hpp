#pragma once
// The named-entity pass: a token-classification model that finds person and organisation
// names the rules missed. One instance is used by one thread at a time; it moves into the
// scrub task and back into AppState's cache. Every failure is a Scrub error; a failed call
// finds no entities and leaves the instance usable.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "errors.hpp"
#include "pipeline/email.hpp"
#include "platform/tokenizer/encoding.hpp"

namespace pipeline {

enum class EntityKind {
    Person,
    Organization,
    Location,
    Misc,
};

std::string_view entity_kind_name(EntityKind kind);

struct Entity {
    std::string text;       // the exact slice of the analysed text
    std::size_t start = 0;  // byte offsets, end exclusive
    std::size_t end = 0;
    EntityKind kind = EntityKind::Misc;

    bool operator==(Entity const&) const = default;
};

// Tokens and longest texts the model sees in one run.
inline constexpr std::size_t kNerTokenLimit = 512;
inline constexpr std::size_t kNerChunkWords = 400;

class NerScrubber {
public:
    virtual ~NerScrubber();

    // Loads "model.onnx" and "tokenizer.json" from `folder` (Scrub errors name what is missing).
    static app::Result<std::unique_ptr<NerScrubber>> from_dir(std::filesystem::path const& folder);

    // One model run; texts beyond the token limit are cut to their first tokens.
    app::Result<std::vector<Entity>> predict_entities(std::string_view text);

    // Any length, read whole: one run up to the token limit, else one per chunk (each within
    // the limit and 400 words). Ordered by start, without overlaps, offsets into the whole text.
    app::Result<std::vector<Entity>> predict_entities_chunked(std::string_view text);

    // Runs the model over the raw subject and body and replaces the person and organisation
    // names it finds in the scrubbed subject and body, appending one record per replacement.
    // A failure of the subject leaves the e-mail unchanged; one of the body keeps the subject's.
    virtual app::Result<void> enhance_scrubbing_with_raw(ScrubbedEmail& email, std::string_view raw_subject, std::string_view raw_body);

    // The same pass over many e-mails at once, with the same entities and results as
    // enhance_scrubbing_with_raw on each in turn: every raw subject, body and chunk of a long
    // text is tokenized first, then the model runs over batches of pieces of similar length
    // (longest first), so padding stays small and each run has enough rows to keep every
    // thread busy. `raws[i]` is the raw form of `emails[i]`; one result per e-mail, in order.
    virtual std::vector<app::Result<void>> enhance_all_with_raw(std::span<ScrubbedEmail> emails, std::span<RawEmail const> raws);

    // Replaces each distinct entity text (longest first) by its placeholder wherever it occurs
    // outside an existing placeholder, with one record per replaced text.
    static void apply_entities_by_text(std::string& text, std::span<Entity const> entities, std::vector<PiiReplacement>& records);

protected:
    NerScrubber();

private:
    struct Model;
    std::unique_ptr<Model> m_model;
};

namespace ner {

// The label of each of `tokens` rows of `labels` scores: the index of the highest score, the
// higher index on a tie. Fails unless the shape is [batch, tokens, labels] over `scores`.
app::Result<std::vector<std::uint32_t>> decode_labels(std::span<float const> scores, std::span<std::int64_t const> shape, std::size_t tokens);

struct TokenRange {
    std::size_t start = 0;
    std::size_t end = 0;
};

// BIO merging of one label per token over the tokens' byte ranges in `text`.
std::vector<Entity> merge_entities(std::string_view text, std::span<std::uint32_t const> labels, std::span<TokenRange const> ranges);

struct Chunk {
    std::size_t start = 0;
    std::size_t end = 0;
    bool operator==(Chunk const&) const = default;
};

// Line and sentence segments packed into chunks whose encodings fit the token limit, special
// tokens included, and hold at most 400 words; consecutive chunks share one segment. A segment
// too long for a chunk of its own is cut at white space into pieces that overlap by a few
// words. `whole` is the text's encoding without truncation: its tokens give the counts.
std::vector<Chunk> split_chunks(std::string_view text, platform::tokenizer::Encoding const& whole);

// The entities of a long text from those of its chunks (offsets into each chunk): moved to
// offsets into the whole text, ordered by start (the longer first on a tie), overlaps dropped.
std::vector<Entity> join_chunk_entities(std::string_view text, std::span<Chunk const> chunks,
    std::vector<std::vector<Entity>> found);

enum class Field { Subject, Body };

// The person and organisation names of `found` (entities of the raw field of `raw_length`
// bytes) replaced in the scrubbed field, one record per replaced text.
void apply_names(ScrubbedEmail& email, Field field, std::vector<Entity> found, std::size_t raw_length);

}

}
