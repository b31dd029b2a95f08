#include "pipeline/scrubber/scrubber.hpp"

#include <algorithm>
#include <charconv>
#include <iterator>
#include <optional>

#include <fmt/format.h>

#include "pipeline/scrubber/boilerplate.hpp"
#include "pipeline/scrubber/code_tokens.hpp"
#include "pipeline/scrubber/name_harvest.hpp"
#include "pipeline/scrubber/name_list.hpp"
#include "pipeline/scrubber/name_replacer.hpp"
#include "pipeline/scrubber/passes.hpp"
#include "platform/random.hpp"
#include "platform/text.hpp"

namespace pipeline::scrubber {

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::string_view kPersonName = "PERSON_NAME";
// Every text is made valid UTF-8 on entry; replacing whole matches (which never split a
// character) by ASCII placeholders keeps it valid, so no later match checks it again.
constexpr auto kTrusted = platform::regex::Utf8::Trusted;

std::string valid(std::string const& text)
{
    return platform::text::is_valid_utf8(text) ? text : platform::text::to_valid_utf8(text);
}

// Gives back storage well beyond the text's size (a kept result holds no more than a copy would).
void fit_storage(std::string& text)
{
    if (text.capacity() - text.size() > text.size() / 8 + 16)
        text.shrink_to_fit();
}

// Adds the time since `start` to `slot` and restarts the clock.
class StepClock {
public:
    explicit StepClock(StepTimes* times)
        : m_times(times)
    {
        if (m_times)
            m_start = Clock::now();
    }

    void lap(std::chrono::nanoseconds StepTimes::*slot)
    {
        if (!m_times)
            return;
        auto now = Clock::now();
        m_times->*slot += now - m_start;
        m_start = now;
    }

private:
    StepTimes* m_times;
    Clock::time_point m_start;
};

std::string person_placeholder(std::size_t number)
{
    char digits[24];
    char* end = std::to_chars(std::begin(digits), std::end(digits), number).ptr;
    std::string placeholder = "[PERSON_";
    placeholder.append(digits, end);
    placeholder += ']';
    return placeholder;
}

// One numbered name.
struct NamePair {
    // Only what is known at first: building the whole pair as an aggregate clears it all.
    NamePair(std::string_view prepared, std::string number, std::string fold, bool is_ascii_name)
        : name(prepared)
        , placeholder(std::move(number))
        , folded(std::move(fold))
        , ascii(is_ascii_name)
    {
    }

    std::string_view name; // into the prepared names, which outlive the pairs
    std::string placeholder;
    std::string folded;
    bool ascii;
    std::optional<FoldedName> unicode; // for a name with non-ASCII letters
};

// Names in pair order, cut into runs that one pass replaces together. A name that could match
// in or across an earlier name's placeholder (it holds "[", "]" or "_") stands alone, and so
// does one without ASCII to search for, which goes through its pattern; the others run together.
struct NameRun {
    std::size_t begin, end;
    bool by_pattern;
};

void cut_into_runs(std::vector<NamePair> const& pairs, std::vector<NameRun>& runs)
{
    runs.clear();
    bool open = false; // the last run takes more names
    for (std::size_t i = 0; i < pairs.size(); ++i) {
        auto const& pair = pairs[i];
        // One test per byte: find_first_of looks each byte up in the set by a call.
        bool const placeholder_byte = std::ranges::any_of(pair.folded, [](char c) { return c == '[' || c == ']' || c == '_'; });
        bool const by_pattern = !pair.ascii && pair.unicode->run.empty();
        if (placeholder_byte || by_pattern) {
            runs.push_back(NameRun { i, i + 1, by_pattern });
            open = false;
        } else if (open) {
            runs.back().end = i + 1;
        } else {
            runs.push_back(NameRun { i, i + 1, false });
            open = true;
        }
    }
}

// The working copies of one e-mail's texts, made valid UTF-8.
struct Texts {
    std::string from;
    std::vector<std::string> to, cc;
    std::string subject, body;

    explicit Texts(RawEmail const& email)
        : from(valid(email.from))
        , subject(valid(email.subject))
        , body(valid(email.body))
    {
        to.reserve(email.to.size());
        for (auto const& entry : email.to)
            to.push_back(valid(entry));
        cc.reserve(email.cc.size());
        for (auto const& entry : email.cc)
            cc.push_back(valid(entry));
    }
};

// What a thread keeps from one e-mail to the next: working lists that grow once rather than
// with every e-mail, and the name replacer's tables. None of it changes a result: each use
// starts by clearing what it takes. One per thread, so a shared PiiScrubber needs no lock.
struct ThreadCache {
    std::vector<PiiReplacement> records; // the e-mail's records, handed to the result in one list
    std::vector<std::string> parts;      // the texts cut at their addresses
    std::vector<std::size_t> ends;       // ends[k] ends text k's parts
    std::vector<NameSearch> searches;
    std::vector<NameRun> runs;
    std::vector<char> any, changed_here; // which names changed a text
    std::vector<platform::regex::Span> replaced; // what a pass replaced
    std::vector<Region> regions; // a pass's regions, for patterns whose regions no index keeps
    NameReplacer replacer;
};

ThreadCache& thread_cache()
{
    static thread_local ThreadCache cache;
    return cache;
}

// Names harvested from the headers, then from the raw subject and body by the name patterns.
app::Result<std::vector<std::string>> harvest_names(Catalogue const& patterns, Texts const& texts)
{
    std::vector<std::string> candidates;
    candidates.reserve(64); // room for most e-mails' names: growing moves every string
    extract_names_from_field(texts.from, candidates);
    for (auto const& entry : texts.to)
        extract_names_from_field(entry, candidates);
    for (auto const& entry : texts.cc)
        extract_names_from_field(entry, candidates);
    auto harvest = [&](PatternSpec const& row, std::string const& text) -> app::Result<void> {
        // A pattern with a region rule finds its own triggers (its words among them).
        if (!has_region_rule(row.id) && !may_match(row.id, text))
            return {};
        auto regions = match_regions(row.id, text);
        if (!regions.empty())
            TRY(extract_names_from_body(text, patterns[row.id], row.name, candidates, kTrusted, &regions));
        return {};
    };
    // The list is sorted when it is prepared: the order of the harvest does not matter.
    for (auto const& row : kPatterns) {
        if (row.harvest == RuleTexts::SubjectAndBody)
            TRY(harvest(row, texts.subject));
        if (row.harvest != RuleTexts::None)
            TRY(harvest(row, texts.body));
    }
    return candidates;
}

// The records of the subject's and the body's e-mail addresses, taken out before the names are
// replaced and pushed when the e-mail pass comes.
struct AddressRecords {
    std::vector<PiiReplacement> subject, body;
};

// The texts cut at their addresses into `cache.parts`, the subject's and the body's address
// records kept: subject, body, From, each To, each Cc, text k's parts ending at `cache.ends[k]`.
void split_texts(Texts& texts, AddressRecords& addresses, ThreadCache& cache)
{
    auto& parts = cache.parts;
    auto& ends = cache.ends;
    parts.clear();
    ends.clear();
    split_at_addresses(std::move(texts.subject), parts, &addresses.subject);
    ends.push_back(parts.size());
    split_at_addresses(std::move(texts.body), parts, &addresses.body);
    ends.push_back(parts.size());
    auto split_field = [&](std::string& field) {
        split_at_addresses(std::move(field), parts);
        ends.push_back(parts.size());
    };
    split_field(texts.from);
    for (auto& entry : texts.to)
        split_field(entry);
    for (auto& entry : texts.cc)
        split_field(entry);
}

// The texts joined again from their parts, in the order split_texts cut them.
void join_texts(Texts& texts, ThreadCache& cache)
{
    auto& parts = cache.parts;
    std::size_t joined_to = 0, next_text = 0;
    auto join_next = [&](std::string& target) {
        target = join_with_addresses(std::span(parts).subspan(joined_to, cache.ends[next_text] - joined_to));
        joined_to = cache.ends[next_text++];
    };
    join_next(texts.subject);
    join_next(texts.body);
    join_next(texts.from);
    for (auto& entry : texts.to)
        join_next(entry);
    for (auto& entry : texts.cc)
        join_next(entry);
    parts.clear(); // what the parts still hold goes now, not with the next e-mail
}

// The prepared names numbered in order, with their searches in `cache.searches` and their runs
// in `cache.runs`.
std::vector<NamePair> number_names(std::vector<std::string> const& names, ThreadCache& cache)
{
    std::vector<NamePair> pairs;
    pairs.reserve(names.size());
    for (std::size_t i = 0; i < names.size(); ++i) {
        std::string folded = ascii_fold(names[i]);
        bool ascii = is_ascii(names[i]);
        pairs.emplace_back(names[i], person_placeholder(i), std::move(folded), ascii);
    }
    for (auto& pair : pairs)
        if (!pair.ascii)
            pair.unicode = FoldedName::of(pair.name); // once the vector no longer moves them
    auto& searches = cache.searches;
    searches.clear();
    for (auto const& pair : pairs)
        searches.push_back(NameSearch { pair.folded, pair.ascii ? nullptr : &*pair.unicode, pair.placeholder });
    cut_into_runs(pairs, cache.runs);
    return pairs;
}

// Each run of names replaced in the stretches of parts, `any[t * n + i]` set where pair i
// changed stretch t.
app::Result<void> replace_runs(std::vector<NamePair> const& pairs, std::span<std::span<std::string> const> stretches,
    ThreadCache& cache)
{
    std::size_t const n = pairs.size();
    auto& any = cache.any;
    auto& changed_here = cache.changed_here;
    any.assign(stretches.size() * n, 0);
    for (auto const& run : cache.runs) {
        if (run.by_pattern) {
            auto const& pair = pairs[run.begin];
            auto const pattern = NamePattern::build(pair.name);
            for (std::size_t t = 0; t < stretches.size(); ++t) {
                for (auto& part : stretches[t]) {
                    if (part.empty())
                        continue;
                    std::string replaced = TRY(pattern.replace(part, pair.placeholder, kTrusted));
                    if (replaced != part) {
                        part = std::move(replaced);
                        any[t * n + run.begin] = 1;
                    }
                }
            }
            continue;
        }
        cache.replacer.use(std::span<NameSearch const>(cache.searches).subspan(run.begin, run.end - run.begin));
        for (std::size_t t = 0; t < stretches.size(); ++t) {
            for (auto& part : stretches[t]) {
                // An empty part holds no name ("x@y.org" alone leaves two).
                if (part.empty() || !cache.replacer.replace(part, changed_here))
                    continue;
                for (std::size_t k = 0; k < changed_here.size(); ++k)
                    any[t * n + run.begin + k] |= changed_here[k];
            }
        }
    }
    return {};
}

// The names numbered longest first and replaced in every text, the subject's and the body's
// records pushed. Addresses go whole first, so a name never leaves a domain behind; names then
// search only the stretches between them: "[EMAIL]" borders them with non-word characters, so
// each stretch matches as it would inside the joined text.
app::Result<void> replace_names(Texts& texts, std::vector<std::string> candidates, AddressRecords& addresses, ThreadCache& cache)
{
    // The texts move into their parts, and come back joined once the names are replaced.
    split_texts(texts, addresses, cache);
    std::vector<std::string> names = prepare_names(std::move(candidates));
    std::vector<NamePair> const pairs = number_names(names, cache);
    // Subject, body and the header fields (which record nothing: their parts, which follow the
    // body's, go as one stretch).
    auto& parts = cache.parts;
    auto& ends = cache.ends;
    auto text_parts = [&](std::size_t begin, std::size_t end) { return std::span(parts).subspan(begin, end - begin); };
    std::span<std::string> const stretches[] = { text_parts(0, ends[0]), text_parts(ends[0], ends[1]),
        text_parts(ends[1], parts.size()) };
    TRY(replace_runs(pairs, stretches, cache));
    std::size_t const n = pairs.size();
    for (std::size_t t = 0; t < 2; ++t)
        for (std::size_t i = 0; i < n; ++i)
            if (cache.any[t * n + i])
                cache.records.push_back(
                    PiiReplacement { std::string(pairs[i].name), pairs[i].placeholder, std::string(kPersonName), 0, 0 });
    join_texts(texts, cache);
    return {};
}

// A text the passes work on, with its digits found once and again only after a pass changed it,
// and its census of pass words.
struct PassText {
    std::string& text;
    std::optional<DigitIndex> digits;
    std::optional<WordCensus> words;
};

// One row's pass on one text, skipping it where the row's shortcut shows no match can occur.
app::Result<void> apply_pass(Catalogue const& patterns, PatternSpec const& row, PassText& target, ThreadCache& cache)
{
    std::string& text = target.text;
    Pass const& pass = row.pass;
    if (row.census) {
        if (!target.words)
            target.words.emplace(text, kCensusRows);
        if (!target.words->may_hold(row.id))
            return {};
    } else if (!has_region_rule(row) && !may_match(row.words, text)) {
        // A pattern with a region rule finds its own triggers (its words among them).
        return {};
    }
    auto const& regex = patterns[row.id];
    auto& records = cache.records;
    auto& replaced = cache.replaced;
    bool changed = false;
    replaced.clear();
    if (row.finder) {
        changed = apply_finder_replacement_in_place(text, row.finder, pass.replacement, pass.category, records, &replaced);
    } else if (!has_region_rule(row)) {
        changed = TRY(apply_regex_replacement_in_place(text, regex, row.name, pass.replacement, pass.category, records,
            kTrusted, nullptr, &replaced));
    } else {
        if (needs_digits(row) && !target.digits)
            target.digits.emplace(text);
        auto const& regions = match_regions(row, text, target.digits ? &*target.digits : nullptr, cache.regions);
        if (!regions.empty())
            changed = TRY(apply_regex_replacement_in_place(text, regex, row.name, pass.replacement, pass.category, records,
                kTrusted, &regions, &replaced));
    }
    // The digits and their regions follow the text rather than being found again.
    if (changed && target.digits)
        target.digits->replace_spans(replaced, pass.replacement.size());
    return {};
}

// The catalogue passes in order, the subject before the body. The e-mail pass records the
// addresses taken out before the names (its row says so); it finds no other (placeholders hold
// no address character, so no address can arise from them).
app::Result<void> run_passes(Catalogue const& patterns, Texts& texts, AddressRecords& addresses, ThreadCache& cache)
{
    PassText subject { texts.subject, std::nullopt, std::nullopt }, body { texts.body, std::nullopt, std::nullopt };
    auto& records = cache.records;
    for (auto const& row : kPassRows) {
        bool const addresses_first = row.pass.addresses_first;
        if (row.pass.texts == RuleTexts::SubjectAndBody) {
            if (addresses_first)
                records.insert(records.end(), std::make_move_iterator(addresses.subject.begin()),
                    std::make_move_iterator(addresses.subject.end()));
            TRY(apply_pass(patterns, row, subject, cache));
        }
        if (addresses_first)
            records.insert(records.end(), std::make_move_iterator(addresses.body.begin()),
                std::make_move_iterator(addresses.body.end()));
        TRY(apply_pass(patterns, row, body, cache));
    }
    return {};
}

}

app::Result<PiiScrubber> PiiScrubber::create()
{
    return PiiScrubber(TRY(Catalogue::compile()));
}

app::Result<ScrubbedEmail> PiiScrubber::scrub(RawEmail const& email, StepTimes* times) const
{
    return scrub_with_id(email, platform::random::uuid_v4(), times);
}

app::Result<ScrubbedEmail> PiiScrubber::scrub_with_id(RawEmail const& email, std::string id, StepTimes* times) const
{
    StepClock clock(times);
    ThreadCache& cache = thread_cache();
    cache.records.clear();
    Texts texts(email);

    // Harvested from the raw texts, before anything in them is replaced.
    auto candidates = TRY(harvest_names(m_catalogue, texts));
    AddressRecords addresses;
    TRY(replace_names(texts, std::move(candidates), addresses, cache));
    clock.lap(&StepTimes::names);

    TRY(run_passes(m_catalogue, texts, addresses, cache));
    clock.lap(&StepTimes::passes);

    redact_code_like_tokens_in_place(texts.subject, cache.records);
    redact_code_like_tokens_in_place(texts.body, cache.records);
    clock.lap(&StepTimes::code_tokens);

    finish_body_in_place(texts.body);
    clock.lap(&StepTimes::body);
    // Worked on in place, the texts may hold more storage than they need; results stay in memory.
    fit_storage(texts.subject);
    fit_storage(texts.body);

    ScrubbedEmail result;
    result.id = std::move(id);
    result.original_id = valid(email.id);
    result.from_scrubbed = std::move(texts.from);
    result.to_scrubbed = std::move(texts.to);
    result.cc_scrubbed = std::move(texts.cc);
    result.subject_scrubbed = std::move(texts.subject);
    result.date = valid(email.date);
    result.body_scrubbed = std::move(texts.body);
    result.pii_replacements.assign(std::make_move_iterator(cache.records.begin()), std::make_move_iterator(cache.records.end()));
    cache.records.clear();
    result.included = true;
    return result;
}

}
