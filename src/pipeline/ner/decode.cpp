// Turning the model's scores into entities, and cutting long texts into chunks that it reads whole.

#include <algorithm>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "pipeline/ner/model_pass.hpp"
#include "platform/text.hpp"

namespace pipeline::ner {

namespace {

enum class Tag { Outside, Begin, Inside };

struct Label {
    Tag tag = Tag::Outside;
    EntityKind kind = EntityKind::Misc;
};

// The label ids of the model, fixed: its own label configuration is not read.
constexpr Label kLabels[] = {
    { Tag::Outside, EntityKind::Misc },
    { Tag::Begin, EntityKind::Person },
    { Tag::Inside, EntityKind::Person },
    { Tag::Begin, EntityKind::Organization },
    { Tag::Inside, EntityKind::Organization },
    { Tag::Begin, EntityKind::Location },
    { Tag::Inside, EntityKind::Location },
    { Tag::Begin, EntityKind::Misc },
    { Tag::Inside, EntityKind::Misc },
};

Label label_of(std::uint32_t id)
{
    return id < std::size(kLabels) ? kLabels[id] : Label {};
}

std::size_t count_words(std::string_view text)
{
    std::size_t words = 0;
    bool in_word = false;
    for (std::size_t at = 0; at < text.size();) {
        bool const space = platform::text::is_white_space(platform::text::decode_code_point(text, at));
        if (!space && !in_word)
            ++words;
        in_word = !space;
    }
    return words;
}

}

app::Result<std::vector<std::uint32_t>> decode_labels(std::span<float const> scores, std::span<std::int64_t const> shape, std::size_t tokens)
{
    auto unexpected = [&] {
        return app::make_error(app::ErrorKind::Scrub, "NER unexpected output shape: [{}]", fmt::join(shape, ", "));
    };
    if (shape.size() != 3)
        return unexpected();
    // A model whose output does not cover the tokens it was given would be read out of bounds.
    if (shape[0] < 0 || shape[1] < 0 || shape[2] < 0 || static_cast<std::uint64_t>(shape[1]) != tokens)
        return unexpected();
    auto const labels = static_cast<std::size_t>(shape[2]);
    if (labels != 0 && tokens > scores.size() / labels)
        return unexpected();
    std::vector<std::uint32_t> result(tokens, 0);
    if (labels < 2)
        return result;
    for (std::size_t t = 0; t < tokens; ++t) {
        auto const row = scores.subspan(t * labels, labels);
        std::size_t best = 0;
        for (std::size_t i = 1; i < labels; ++i) {
            if (!(row[best] > row[i]))
                best = i;
        }
        result[t] = static_cast<std::uint32_t>(best);
    }
    return result;
}

std::vector<Entity> merge_entities(std::string_view text, std::span<std::uint32_t const> labels, std::span<TokenRange const> ranges)
{
    std::vector<Entity> entities;
    bool open = false;
    EntityKind open_kind = EntityKind::Misc;
    std::size_t open_start = 0;
    std::size_t previous_end = 0;

    auto close = [&](std::size_t at) {
        open = false;
        if (open_start > at || at > text.size())
            return;
        auto const slice = text.substr(open_start, at - open_start);
        if (platform::text::trim(slice).empty())
            return;
        entities.push_back(Entity { std::string(slice), open_start, at, open_kind });
    };
    auto open_at = [&](EntityKind kind, std::size_t at) {
        open = true;
        open_kind = kind;
        open_start = at;
    };

    std::size_t const count = std::min(labels.size(), ranges.size());
    for (std::size_t t = 0; t < count; ++t) {
        auto const range = ranges[t];
        auto const label = label_of(labels[t]);
        if (range.start == range.end || label.tag == Tag::Outside) {
            if (open)
                close(previous_end);
        } else if (label.tag == Tag::Begin) {
            if (open)
                close(previous_end);
            open_at(label.kind, range.start);
        } else if (!open) {
            open_at(label.kind, range.start);
        } else if (open_kind != label.kind) {
            close(previous_end);
            open_at(label.kind, range.start);
        }
        previous_end = range.end;
    }
    if (open && count > 0)
        close(ranges[count - 1].end);
    return entities;
}

namespace {

// Words that neighbouring pieces of one long segment share, so that a name on a cut is read
// whole by one of them.
constexpr std::size_t kPieceOverlapWords = 8;

struct Budget {
    std::size_t tokens = 0; // of the text itself: the limit less the special tokens
    std::size_t words = kNerChunkWords;
};

// Counts the tokens that start in a byte range, over the sorted token starts of the whole text.
struct TokenCounter {
    std::vector<std::size_t> starts;

    std::size_t operator()(std::size_t from, std::size_t to) const
    {
        auto const first = std::ranges::lower_bound(starts, from);
        auto const last = std::ranges::lower_bound(starts, to);
        return static_cast<std::size_t>(last - first);
    }
};

// Between two letters or digits a cut may split a word piece from the piece before it, and
// the cut text may then tokenize into more pieces; next to punctuation it cannot.
bool clean_cut(std::string_view text, std::size_t at)
{
    if (at == 0 || at >= text.size())
        return true;
    std::size_t before = at - 1;
    while (before > 0 && (static_cast<unsigned char>(text[before]) & 0xC0) == 0x80)
        --before;
    auto const word_char = [](char32_t c) { return platform::text::is_alphabetic(c) || platform::text::is_numeric(c); };
    std::size_t after = at;
    return !word_char(platform::text::decode_code_point(text, before)) || !word_char(platform::text::decode_code_point(text, after));
}

// A word with more tokens than fit a chunk (a long link, a run of codes and punctuation) can
// only be cut between its tokens: where it can, next to punctuation.
void cut_word(std::string_view text, std::size_t start, std::size_t end, TokenCounter const& count, Budget budget,
    std::vector<Chunk>& chunks)
{
    auto const first = static_cast<std::size_t>(std::ranges::lower_bound(count.starts, start) - count.starts.begin());
    std::size_t const tokens = count(start, end);
    auto const at_token = [&](std::size_t k) { return k == 0 ? start : k == tokens ? end : count.starts[first + k]; };
    // The cut at or before `k` and after `floor` that is clean, else `k` itself.
    auto const clean_before = [&](std::size_t k, std::size_t floor) {
        for (std::size_t c = k; c > floor; --c) {
            if (clean_cut(text, at_token(c)))
                return c;
        }
        return k;
    };
    std::size_t const overlap = std::min(kPieceOverlapWords, budget.tokens / 2);
    for (std::size_t from = 0;;) {
        std::size_t stop = std::min(tokens, from + budget.tokens);
        if (stop < tokens)
            stop = clean_before(stop, from + overlap + 1);
        chunks.push_back(Chunk { at_token(from), at_token(stop) });
        if (stop == tokens)
            return;
        from = clean_before(stop - overlap, from);
    }
}

// One segment too long for any chunk, cut at white space into pieces within the budget that
// overlap by a few words.
void cut_segment(std::string_view text, std::size_t start, std::size_t end, TokenCounter const& count, Budget budget,
    std::vector<Chunk>& chunks)
{
    std::vector<Chunk> words;
    for (auto word : platform::text::split_words(text.substr(start, end - start))) {
        auto const at = static_cast<std::size_t>(word.data() - text.data());
        words.push_back(Chunk { at, at + word.size() });
    }
    // A word's tokens are those that start from it up to the next word.
    std::vector<std::size_t> tokens(words.size());
    for (std::size_t k = 0; k < words.size(); ++k)
        tokens[k] = count(k == 0 ? start : words[k].start, k + 1 < words.size() ? words[k + 1].start : end);

    for (std::size_t first = 0; first < words.size();) {
        if (tokens[first] > budget.tokens) {
            cut_word(text, first == 0 ? start : words[first].start, first + 1 < words.size() ? words[first + 1].start : end, count,
                budget, chunks);
            ++first;
            continue;
        }
        std::size_t last = first;
        std::size_t total = 0;
        while (last < words.size() && last - first < budget.words && total + tokens[last] <= budget.tokens)
            total += tokens[last++];
        chunks.push_back(Chunk { first == 0 ? start : words[first].start, last == words.size() ? end : words[last - 1].end });
        if (last == words.size())
            return;
        // Next to a word that needs cutting of its own, there is nothing to share.
        std::size_t const held = last - first;
        first = tokens[last] > budget.tokens ? last : last - std::min(kPieceOverlapWords, held / 2);
    }
}

}

std::vector<Chunk> split_chunks(std::string_view text, platform::tokenizer::Encoding const& whole)
{
    // The tokens added around every text (empty ranges) take their share of the limit.
    TokenCounter count;
    std::size_t specials = 0;
    for (auto const& offset : whole.offsets) {
        if (offset.start < offset.end)
            count.starts.push_back(offset.start);
        else
            ++specials;
    }
    std::ranges::sort(count.starts);
    Budget const budget { .tokens = kNerTokenLimit > specials + 1 ? kNerTokenLimit - specials : 1 };

    std::vector<std::size_t> boundaries { 0 };
    for (std::size_t i = 0; i < text.size(); ++i) {
        char const c = text[i];
        if (c == '\n')
            boundaries.push_back(i + 1);
        else if ((c == '.' || c == '!' || c == '?') && i + 1 < text.size() && text[i + 1] == ' ')
            boundaries.push_back(i + 2);
    }
    boundaries.push_back(text.size());
    std::vector<std::size_t> unique;
    for (auto b : boundaries) {
        if (unique.empty() || unique.back() != b)
            unique.push_back(b);
    }
    std::size_t const segments = unique.size() - 1;
    std::vector<std::size_t> words(segments);
    std::vector<std::size_t> tokens(segments);
    for (std::size_t k = 0; k < segments; ++k) {
        words[k] = count_words(text.substr(unique[k], unique[k + 1] - unique[k]));
        tokens[k] = count(unique[k], unique[k + 1]);
    }
    auto const too_long = [&](std::size_t k) { return tokens[k] > budget.tokens; };

    std::vector<Chunk> chunks;
    for (std::size_t i = 0; i < segments;) {
        if (too_long(i)) {
            cut_segment(text, unique[i], unique[i + 1], count, budget, chunks);
            ++i;
            continue;
        }
        std::size_t total_words = 0;
        std::size_t total_tokens = 0;
        std::size_t j = i;
        while (j < segments && !too_long(j)) {
            if (total_words > 0 && total_words + words[j] > budget.words)
                break;
            if (total_tokens > 0 && total_tokens + tokens[j] > budget.tokens)
                break;
            total_words += words[j];
            total_tokens += tokens[j];
            ++j;
        }
        if (unique[j] > unique[i])
            chunks.push_back(Chunk { unique[i], unique[j] });
        // Consecutive chunks share a segment, unless the next one is cut into pieces of its own.
        i = j - i >= 2 && (j == segments || !too_long(j)) ? j - 1 : j;
    }
    if (chunks.empty())
        chunks.push_back(Chunk { 0, text.size() });
    return chunks;
}

}
