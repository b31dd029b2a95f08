/*
 * Provides a second scrub of one e-mail to compare against. create() compiles each catalogue
 * pattern into m_patterns, and scrub() takes one RawEmail through a fixed order of steps. Fields
 * are made valid UTF-8, name candidates are harvested from the headers and from the rows that
 * harvest, and the list is prepared. Names are then replaced around address matches in subject,
 * body and headers, every pass row runs over subject and body, and code tokens and the body's
 * finish come last. All records go into one vector in the order these steps produce them, so the
 * step order is part of the result.
 */
#pragma once
// The scrub as its rules read, with no shortcut: every catalogue pattern compiled here and run
// over the whole text, one fresh pattern per harvested name and text, the name list prepared
// by plain sorting. The scrub must give the same record, byte for byte (the id aside): what it
// skips, it must only skip where these find nothing. Code tokens and the body's end are the
// scrub's own (they have no pattern to skip). Header-only, for the tests and the fuzz target.

#include <algorithm>
#include <array>
#include <optional>
#include <string>
#include <vector>

#include "pipeline/email.hpp"
#include "pipeline/scrubber/boilerplate.hpp"
#include "pipeline/scrubber/code_tokens.hpp"
#include "pipeline/scrubber/name_harvest.hpp"
#include "pipeline/scrubber/name_list.hpp"
#include "pipeline/scrubber/name_replacer.hpp"
#include "pipeline/scrubber/passes.hpp"
#include "pipeline/scrubber/patterns.hpp"
#include "platform/pcre2_regex.hpp"
#include "platform/text.hpp"

namespace scrubber_reference {

namespace scrub = pipeline::scrubber;

class ReferenceScrubber {
public:
    // Nothing when a pattern fails to compile.
    static std::optional<ReferenceScrubber> create()
    {
        std::vector<platform::regex::Regex> patterns;
        // Patterns are pushed in number order, so m_patterns[n] holds the pattern of PatternId n;
        // pattern() relies on that index.
        for (std::size_t number = 0; number < scrub::kPatterns.size(); ++number) {
            auto const& spec = scrub::rule(static_cast<scrub::PatternId>(number));
            auto compiled = platform::regex::Regex::compile(spec.text, spec.runs);
            // One pattern that fails to compile leaves no scrubber at all, never one with a gap in
            // its index.
            if (!compiled)
                return std::nullopt;
            patterns.push_back(std::move(*compiled));
        }
        return ReferenceScrubber(std::move(patterns));
    }

    // The scrubbed record with an empty id; nothing on a match error.
    std::optional<pipeline::ScrubbedEmail> scrub(pipeline::RawEmail const& email) const
    {
        // Every field is converted before any step, so harvesting, matching and the result all
        // work on the converted text.
        auto valid = [](std::string const& text) { return platform::text::to_valid_utf8(text); };
        std::string from = valid(email.from), subject = valid(email.subject), body = valid(email.body);
        std::vector<std::string> to, cc;
        for (auto const& entry : email.to)
            to.push_back(valid(entry));
        for (auto const& entry : email.cc)
            cc.push_back(valid(entry));
        std::vector<pipeline::PiiReplacement> records;

        // Candidates may repeat and may be short or stop words; prepared() removes those later.
        std::vector<std::string> candidates;
        scrub::extract_names_from_field(from, candidates);
        for (auto const& entry : to)
            scrub::extract_names_from_field(entry, candidates);
        for (auto const& entry : cc)
            scrub::extract_names_from_field(entry, candidates);
        // Rows marked SubjectAndBody harvest from the subject and then the body; every other row
        // that harvests reads the body only. A false from the harvester ends the scrub with
        // nothing.
        for (auto const& row : scrub::kPatterns) {
            if (row.harvest == scrub::RuleTexts::None)
                continue;
            if (row.harvest == scrub::RuleTexts::SubjectAndBody
                && !scrub::extract_names_from_body(subject, pattern(row.id), row.name, candidates))
                return std::nullopt;
            if (!scrub::extract_names_from_body(body, pattern(row.id), row.name, candidates))
                return std::nullopt;
        }

        // Addresses (the matches of the row whose pass records them first) go whole before any
        // name is replaced; names are replaced in the stretches between them, which are joined
        // again with "[EMAIL]".
        auto const names = prepared(std::move(candidates));
        // The first pass row flagged addresses_first gives the pattern that cuts each text into
        // address and non-address stretches.
        auto const& addresses_row
            = *std::ranges::find_if(scrub::kPassRows, [](scrub::PatternSpec const& row) { return row.pass.addresses_first; });
        std::vector<pipeline::PiiReplacement> subject_addresses, body_addresses;
        auto name_text = [&](std::string& text, std::vector<pipeline::PiiReplacement>* addresses, bool record) {
            std::vector<std::string> parts;
            std::size_t copied = 0;
            auto split = pattern(addresses_row.id).for_each_match(text, [&](platform::regex::Match const& match) {
                parts.push_back(text.substr(copied, match.whole().start - copied));
                if (addresses)
                    addresses->push_back(pipeline::PiiReplacement { std::string(match.text()), "[EMAIL]", "EMAIL", 0, 0 });
                copied = match.whole().end;
            });
            if (!split)
                return false;
            parts.push_back(text.substr(copied));
            for (std::size_t i = 0; i < names.size(); ++i) {
                bool changed = false;
                for (auto& part : parts) {
                    auto replaced = scrub::replace_case_insensitive(part, names[i], placeholder(i));
                    if (!replaced)
                        return false;
                    changed = changed || *replaced != part;
                    part = std::move(*replaced);
                }
                // One record per name and text, however many occurrences changed, and only if
                // something did.
                if (changed && record)
                    records.push_back(pipeline::PiiReplacement { names[i], placeholder(i), "PERSON_NAME", 0, 0 });
            }
            // k address matches leave k + 1 parts, so each gap between them becomes "[EMAIL]".
            text = parts[0];
            for (std::size_t k = 1; k < parts.size(); ++k)
                text += "[EMAIL]" + parts[k];
            return true;
        };
        // Subject goes first, so its name records come before the body's; the headers follow and
        // add no records of either kind.
        if (!name_text(subject, &subject_addresses, true) || !name_text(body, &body_addresses, true))
            return std::nullopt;
        // Visits From, then each To, then each Cc; after the first failure && skips the remaining
        // visits.
        auto each_header = [&](auto&& visit) {
            bool ok = visit(from);
            for (auto& entry : to)
                ok = ok && visit(entry);
            for (auto& entry : cc)
                ok = ok && visit(entry);
            return ok;
        };
        if (!each_header([&](std::string& text) { return name_text(text, nullptr, false); }))
            return std::nullopt;

        // Rows run in kPassRows order and, within a row, subject before body, so records come out
        // grouped by pass. For the address row, the address matches saved by name_text are
        // inserted just before that row's own records on the same text.
        for (auto const& row : scrub::kPassRows) {
            bool const email = row.pass.addresses_first;
            // Only rows marked SubjectAndBody touch the subject; every row touches the body.
            if (row.pass.texts == scrub::RuleTexts::SubjectAndBody) {
                if (email)
                    records.insert(records.end(), subject_addresses.begin(), subject_addresses.end());
                if (!apply(row, subject, records))
                    return std::nullopt;
            }
            if (email)
                records.insert(records.end(), body_addresses.begin(), body_addresses.end());
            if (!apply(row, body, records))
                return std::nullopt;
            // Header addresses become "[EMAIL]" only in this row and are never recorded.
            if (email) {
                bool const headers_done = each_header([&](std::string& text) {
                    auto replaced = pattern(row.id).replace_all(text, "[EMAIL]");
                    if (replaced)
                        text = std::move(*replaced);
                    return replaced.has_value();
                });
                if (!headers_done)
                    return std::nullopt;
            }
        }
        // Code tokens come after all passes, subject before body; finish_body runs last and on the
        // body only.
        subject = scrub::redact_code_like_tokens(subject, records);
        body = scrub::redact_code_like_tokens(body, records);
        body = scrub::finish_body(body);

        // The id stays empty, so callers compare with theirs cleared; included is always true
        // here.
        pipeline::ScrubbedEmail result;
        result.original_id = valid(email.id);
        result.from_scrubbed = std::move(from);
        result.to_scrubbed = std::move(to);
        result.cc_scrubbed = std::move(cc);
        result.subject_scrubbed = std::move(subject);
        result.date = valid(email.date);
        result.body_scrubbed = std::move(body);
        result.pii_replacements = std::move(records);
        result.included = true;
        return result;
    }

private:
    explicit ReferenceScrubber(std::vector<platform::regex::Regex> patterns)
        : m_patterns(std::move(patterns))
    {
    }

    platform::regex::Regex const& pattern(scrub::PatternId id) const { return m_patterns[static_cast<std::size_t>(id)]; }

    // placeholder(2) is "[PERSON_2]"; the number is the name's place in the prepared list.
    static std::string placeholder(std::size_t number) { return "[PERSON_" + std::to_string(number) + "]"; }

    // Sorted, without duplicates, at least 3 bytes and no stop word, then stably longest first.
    static std::vector<std::string> prepared(std::vector<std::string> names)
    {
        // Sorting bytewise lets unique drop repeats. For {"Lee", "Ann Lee", "Ann", "Ann"} the
        // steps give sorted {"Ann", "Ann", "Ann Lee", "Lee"}, unique {"Ann", "Ann Lee", "Lee"},
        // then by length {"Ann Lee", "Ann", "Lee"}, so "Ann Lee" takes [PERSON_0] if none of them
        // is a stop word.
        std::sort(names.begin(), names.end());
        names.erase(std::unique(names.begin(), names.end()), names.end());
        // Size counts bytes, so "Zoë" (4 bytes) stays while a two-letter ASCII name goes; stop
        // words are compared with the name in full lower case.
        std::erase_if(names, [](std::string const& name) {
            std::string const lower = platform::text::to_lower_full(name);
            return name.size() < 3
                || std::find(scrub::kNameStopWords.begin(), scrub::kNameStopWords.end(), lower) != scrub::kNameStopWords.end();
        });
        // The sort is stable, so names of one length keep byte order. Longest first lets "Ann Lee"
        // be replaced whole before "Ann" could split it.
        std::stable_sort(names.begin(), names.end(), [](auto const& a, auto const& b) { return a.size() > b.size(); });
        return names;
    }

    // One pass on one text: every match replaced but those of the form "[...]"; a record each.
    bool apply(scrub::PatternSpec const& row, std::string& text, std::vector<pipeline::PiiReplacement>& records) const
    {
        auto const& pass = row.pass;
        std::string out;
        std::size_t copied = 0;
        // Matches come from the whole text; copied marks how much of text is already in out.
        auto done = pattern(row.id).for_each_match(text, [&](platform::regex::Match const& match) {
            auto const span = match.whole();
            std::string_view const found = match.text();
            // A match shaped like a placeholder, such as "[EMAIL]", is kept as it stands and gets
            // no record.
            if (!found.empty() && found.front() == '[' && found.back() == ']')
                return;
            records.push_back(pipeline::PiiReplacement { std::string(found), std::string(pass.replacement),
                std::string(pass.category), 0, 0 });
            out.append(text, copied, span.start - copied);
            out.append(pass.replacement);
            copied = span.end;
        });
        // On a match error text is left unchanged; records pushed so far remain, and scrub() then
        // returns nothing.
        if (!done)
            return false;
        out.append(text, copied);
        text = std::move(out);
        return true;
    }

    // One compiled pattern per catalogue row, indexed by PatternId.
    std::vector<platform::regex::Regex> m_patterns;
};

}
