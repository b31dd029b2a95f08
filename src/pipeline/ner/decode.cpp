// Turning the model's scores into entities, and cutting long texts into chunks for it.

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

std::vector<Chunk> split_chunks(std::string_view text)
{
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
    for (std::size_t k = 0; k < segments; ++k)
        words[k] = count_words(text.substr(unique[k], unique[k + 1] - unique[k]));

    std::vector<Chunk> chunks;
    for (std::size_t i = 0; i < segments;) {
        std::size_t total = 0;
        std::size_t j = i;
        while (j < segments) {
            if (total > 0 && total + words[j] > kNerChunkWords)
                break;
            total += words[j];
            ++j;
        }
        if (unique[j] > unique[i])
            chunks.push_back(Chunk { unique[i], unique[j] });
        i = j - i >= 2 ? j - 1 : j;
    }
    if (chunks.empty())
        chunks.push_back(Chunk { 0, text.size() });
    return chunks;
}

}
