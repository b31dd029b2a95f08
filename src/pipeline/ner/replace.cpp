// The model's person and organisation names replaced in the already scrubbed text.

#include <algorithm>

#include <fmt/ranges.h>

#include "pipeline/ner/model_pass.hpp"
#include "platform/log.hpp"
#include "platform/text.hpp"

namespace pipeline {

namespace {

// Only the kinds of entities are logged under this target, never their text.
constexpr std::string_view kLogTarget = "vestriel_lib::pipeline::ner";

// The characters allowed between a placeholder's brackets: upper-case ASCII letters, digits and
// underscore, so "[PERSON_2]" counts and "[a]" does not.
bool is_placeholder_char(char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

struct Range {
    std::size_t start;
    std::size_t end;
};

// The placeholders already in the text ("[CREDIT_CARD]", "[PERSON_2]"): a name found by the
// model must never cut one of them apart.
std::vector<Range> placeholder_ranges(std::string_view text)
{
    std::vector<Range> ranges;
    // Each '[' starts a new candidate, even one inside an earlier candidate, so "[[ORG]" still
    // yields the inner "[ORG]" as the range 1 to 6.
    for (std::size_t at = text.find('['); at != std::string_view::npos; at = text.find('[', at + 1)) {
        std::size_t end = at + 1;
        while (end < text.size() && is_placeholder_char(text[end]))
            ++end;
        // At least one placeholder character and a closing ']' must follow. "[]" and an unclosed
        // "[ABC" at the end are not ranges. The stored end is exclusive and includes the ']'.
        if (end > at + 1 && end < text.size() && text[end] == ']')
            ranges.push_back({ at, end + 1 });
    }
    return ranges;
}

// Occurrences of `needle`, left to right without overlaps, that touch no placeholder.
std::vector<std::size_t> free_occurrences(std::string_view text, std::string_view needle)
{
    auto const protected_ranges = placeholder_ranges(text);
    std::vector<std::size_t> found;
    for (std::size_t at = text.find(needle); at != std::string_view::npos;) {
        std::size_t const end = at + needle.size();
        // With exclusive ends, a match that only ends where a placeholder's '[' begins does not
        // touch it.
        bool const inside = std::ranges::any_of(protected_ranges, [&](Range r) { return at < r.end && r.start < end; });
        if (inside) {
            // A rejected match may hide a valid one starting inside it, so the search moves on one
            // byte, not past the match.
            at = text.find(needle, at + 1);
            continue;
        }
        found.push_back(at);
        // An accepted match resumes the search at its end, so matches never overlap: in "aaa" the
        // needle "aa" is found only at 0.
        at = text.find(needle, end);
    }
    return found;
}

std::vector<Entity> names_of(std::vector<Entity> entities, std::size_t raw_length)
{
    std::vector<Entity> kept;
    for (auto& entity : entities) {
        if (entity.kind != EntityKind::Person && entity.kind != EntityKind::Organization)
            continue;
        // Entities reaching past the raw field are dropped, so an empty raw field keeps nothing.
        if (entity.start >= raw_length || entity.end > raw_length)
            continue;
        if (platform::text::trim(entity.text).size() < 2)
            continue;
        kept.push_back(std::move(entity));
    }
    return kept;
}

// The kinds only: the names themselves are message text and stay out of the log.
std::vector<std::string_view> kinds_of(std::span<Entity const> entities)
{
    std::vector<std::string_view> kinds;
    for (auto const& entity : entities)
        kinds.push_back(entity_kind_name(entity.kind));
    return kinds;
}

}

void NerScrubber::apply_entities_by_text(std::string& text, std::span<Entity const> entities, std::vector<PiiReplacement>& records)
{
    // Duplicates are dropped by exact text, keeping the first. Its kind picks the placeholder, so
    // "Acme" found first as Organization and later as Person becomes "[ORG]".
    std::vector<Entity const*> distinct;
    for (auto const& entity : entities) {
        if (std::ranges::none_of(distinct, [&](Entity const* seen) { return seen->text == entity.text; }))
            distinct.push_back(&entity);
    }
    // Longest first, and stable so equal lengths keep their order. "Anna Berg" is replaced before
    // "Anna", and the inserted "[PERSON]" is then a placeholder that later, shorter needles skip.
    std::ranges::stable_sort(distinct, [](Entity const* a, Entity const* b) { return a->text.size() > b->text.size(); });

    for (auto const* entity : distinct) {
        std::string_view const needle = entity->text;
        // A needle holding '[' or ']' could match part of a placeholder's brackets, so it is
        // skipped.
        if (needle.empty() || needle.find_first_of("[]") != std::string_view::npos)
            continue;
        auto const at = free_occurrences(text, needle);
        if (at.empty())
            continue;
        bool const person = entity->kind == EntityKind::Person;
        std::string_view const placeholder = person ? "[PERSON]" : "[ORG]";
        // There is one record per distinct text, however many occurrences it replaced, and it
        // carries no offsets.
        records.push_back(PiiReplacement {
            .original = entity->text,
            .replacement = std::string(placeholder),
            .category = person ? "NER_PERSON" : "NER_ORG",
            .start = 0,
            .end = 0,
        });
        // The text is rebuilt from the stretches between matches. For example, "Anna met Anna"
        // with the needle "Anna" becomes "[PERSON] met [PERSON]".
        std::string out;
        out.reserve(text.size());
        std::size_t from = 0;
        for (auto start : at) {
            out.append(text, from, start - from);
            out.append(placeholder);
            from = start + needle.size();
        }
        out.append(text, from);
        text = std::move(out);
    }
}

void ner::apply_names(ScrubbedEmail& email, Field field, std::vector<Entity> found, std::size_t raw_length)
{
    auto names = names_of(std::move(found), raw_length);
    bool const body = field == Field::Body;
    if (!names.empty())
        platform::log::info(kLogTarget, "NER {} entities for email {}: {}", body ? "body" : "subject", email.id, kinds_of(names));
    // The scrubbed field is changed in place, and records are appended to the e-mail's one
    // replacement list shared by both fields.
    NerScrubber::apply_entities_by_text(body ? email.body_scrubbed : email.subject_scrubbed, names, email.pii_replacements);
}

app::Result<void> NerScrubber::enhance_scrubbing_with_raw(ScrubbedEmail& email, std::string_view raw_subject, std::string_view raw_body)
{
    // TRY returns the first prediction error before the body is looked at. Replacements already
    // made in the subject therefore stay. An empty field never reaches the model.
    if (!raw_subject.empty())
        ner::apply_names(email, ner::Field::Subject, TRY(predict_entities_chunked(raw_subject)), raw_subject.size());
    if (!raw_body.empty())
        ner::apply_names(email, ner::Field::Body, TRY(predict_entities_chunked(raw_body)), raw_body.size());
    return {};
}

}
