#include "pipeline/scrubber/scrubber.hpp"

#include <algorithm>
#include <charconv>
#include <iterator>
#include <optional>

#include <fmt/format.h>

#include "pipeline/scrubber/boilerplate.hpp"
#include "pipeline/scrubber/code_tokens.hpp"
#include "pipeline/scrubber/names.hpp"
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

// Working lists kept for the next e-mail on this thread: they change no result, and spare an
// allocation each per e-mail. Each use starts by clearing its list.
struct Scratch {
    std::vector<std::string> parts;
    std::vector<std::size_t> ends;
    std::vector<NameSearch> searches;
    std::vector<char> any;
    std::vector<char> changed_here;
    std::vector<NameRun> runs;
    std::vector<platform::regex::Span> replaced;
    std::vector<Region> regions; // a pass's regions, for patterns whose regions no index keeps
    std::vector<PiiReplacement> records;
};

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
    auto const& patterns = m_catalogue;
    StepClock clock(times);

    std::string from = valid(email.from);
    std::vector<std::string> to, cc;
    to.reserve(email.to.size());
    for (auto const& entry : email.to)
        to.push_back(valid(entry));
    cc.reserve(email.cc.size());
    for (auto const& entry : email.cc)
        cc.push_back(valid(entry));
    std::string subject = valid(email.subject);
    std::string body = valid(email.body);
    // The texts as they came: `subject` and `body` stay so until they move into their parts.
    std::string const& raw_subject = subject;
    std::string const& raw_body = body;
    // Gathered in a list kept on the thread, which grows once rather than with every e-mail;
    // the result takes them in one list of their own size.
    static thread_local Scratch scratch;
    auto& records = scratch.records;
    records.clear();

    // Names: harvested from the raw texts, numbered longest first, replaced everywhere.
    std::vector<std::string> candidates;
    candidates.reserve(64); // room for most e-mails' names: growing moves every string
    extract_names_from_field(from, candidates);
    for (auto const& entry : to)
        extract_names_from_field(entry, candidates);
    for (auto const& entry : cc)
        extract_names_from_field(entry, candidates);
    struct Harvest {
        std::string const& text;
        PatternId pattern;
    };
    Harvest const harvests[] = {
        { raw_body, PatternId::LabelledName },
        { raw_body, PatternId::AgendaName },
        { raw_body, PatternId::ContactName },
        { raw_subject, PatternId::LabelledName },
        { raw_subject, PatternId::AgendaName },
        { raw_subject, PatternId::ContactName },
        { raw_body, PatternId::GreetingName },
    };
    for (auto const& harvest : harvests) {
        // A pattern with a region rule finds its own triggers (its words among them).
        if (!has_region_rule(harvest.pattern) && !may_match(harvest.pattern, harvest.text))
            continue;
        auto regions = match_regions(harvest.pattern, harvest.text);
        if (!regions.empty())
            TRY(extract_names_from_body(harvest.text, patterns[harvest.pattern], Catalogue::name(harvest.pattern),
                candidates, kTrusted, &regions));
    }

    // Addresses go whole before any name is replaced, so a name never leaves a domain behind.
    // Names then search only the stretches between the addresses: "[EMAIL]" borders them with
    // non-word characters, so each stretch matches as it would inside the joined text.
    std::vector<PiiReplacement> subject_email_records, body_email_records;
    // The texts move into their parts, and come back joined once the names are replaced. All
    // parts lie in one list; `ends[k]` ends text k's.
    auto& parts = scratch.parts;
    auto& ends = scratch.ends;
    parts.clear();
    ends.clear();
    split_at_addresses(std::move(subject), parts, &subject_email_records);
    ends.push_back(parts.size());
    split_at_addresses(std::move(body), parts, &body_email_records);
    ends.push_back(parts.size());
    auto split_field = [&](std::string& field) {
        split_at_addresses(std::move(field), parts);
        ends.push_back(parts.size());
    };
    split_field(from);
    for (auto& entry : to)
        split_field(entry);
    for (auto& entry : cc)
        split_field(entry);
    auto text_parts = [&](std::size_t begin, std::size_t end) { return std::span(parts).subspan(begin, end - begin); };

    std::vector<std::string> names = prepare_names(std::move(candidates));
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
    auto& searches = scratch.searches;
    searches.clear();
    for (auto const& pair : pairs)
        searches.push_back(NameSearch { pair.folded, pair.ascii ? nullptr : &*pair.unicode, pair.placeholder });
    auto& runs = scratch.runs;
    cut_into_runs(pairs, runs);
    // Subject, body and the header fields (which record nothing: their parts, which follow the
    // body's, go as one stretch). `any[t * n + i]`: pair i changed text t.
    std::span<std::string> const stretches[] = { text_parts(0, ends[0]), text_parts(ends[0], ends[1]),
        text_parts(ends[1], parts.size()) };
    std::size_t const n = pairs.size();
    auto& any = scratch.any;
    auto& changed_here = scratch.changed_here;
    any.assign(3 * n, 0);
    // The one pass's working storage, a cache kept for the next text and e-mail on this thread.
    static thread_local NameReplacer replacer;
    for (auto const& run : runs) {
        if (run.by_pattern) {
            auto const& pair = pairs[run.begin];
            auto const pattern = NamePattern::build(pair.name);
            for (std::size_t t = 0; t < 3; ++t) {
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
        replacer.use(std::span<NameSearch const>(searches).subspan(run.begin, run.end - run.begin));
        for (std::size_t t = 0; t < 3; ++t) {
            for (auto& part : stretches[t]) {
                // An empty part holds no name ("x@y.org" alone leaves two).
                if (part.empty() || !replacer.replace(part, changed_here))
                    continue;
                for (std::size_t k = 0; k < changed_here.size(); ++k)
                    any[t * n + run.begin + k] |= changed_here[k];
            }
        }
    }
    for (std::size_t t = 0; t < 2; ++t)
        for (std::size_t i = 0; i < n; ++i)
            if (any[t * n + i])
                records.push_back(PiiReplacement { std::string(pairs[i].name), pairs[i].placeholder, std::string(kPersonName), 0, 0 });
    std::size_t joined_to = 0, next_text = 0;
    auto join_next = [&](std::string& target) {
        target = join_with_addresses(text_parts(joined_to, ends[next_text]));
        joined_to = ends[next_text++];
    };
    join_next(subject);
    join_next(body);
    join_next(from);
    for (auto& entry : to)
        join_next(entry);
    for (auto& entry : cc)
        join_next(entry);
    parts.clear(); // what the parts still hold goes now, not with the next e-mail
    clock.lap(&StepTimes::names);

    // The catalogue passes. The e-mail pass records the addresses taken out above; it finds no
    // other (placeholders hold no address character, so no address can arise from them).
    // Each text's digits are found once and again only after a pass has changed it.
    struct PassText {
        std::string& text;
        std::optional<DigitIndex> digits;
        std::optional<WordCensus> words;
    };
    PassText subject_text { subject, std::nullopt, std::nullopt }, body_text { body, std::nullopt, std::nullopt };
    auto& replaced = scratch.replaced;
    auto& region_storage = scratch.regions;
    auto run_pass = [&](Pass const& pass) -> app::Result<void> {
        auto const& regex = patterns[pass.pattern];
        auto name = Catalogue::name(pass.pattern);
        auto apply = [&](PassText& target) -> app::Result<void> {
            std::string& text = target.text;
            if (WordCensus::counts(pass.pattern)) {
                if (!target.words)
                    target.words.emplace(text);
                if (!target.words->may_hold(pass.pattern))
                    return {};
            } else if (!has_region_rule(pass.pattern) && !may_match(pass.pattern, text)) {
                // A pattern with a region rule finds its own triggers (its words among them).
                return {};
            }
            bool changed = false;
            replaced.clear();
            if (pass.pattern == PatternId::SignoffName) {
                changed = apply_signoff_replacement_in_place(text, pass.replacement, pass.category, records, &replaced);
            } else if (!has_region_rule(pass.pattern)) {
                changed = TRY(apply_regex_replacement_in_place(text, regex, name, pass.replacement, pass.category, records,
                    kTrusted, nullptr, &replaced));
            } else {
                if (needs_digits(pass.pattern) && !target.digits)
                    target.digits.emplace(text);
                auto const& regions = match_regions(pass.pattern, text, target.digits ? &*target.digits : nullptr, region_storage);
                if (!regions.empty())
                    changed = TRY(apply_regex_replacement_in_place(text, regex, name, pass.replacement, pass.category, records,
                        kTrusted, &regions, &replaced));
            }
            // The digits and their regions follow the text rather than being found again.
            if (changed && target.digits)
                target.digits->replace_spans(replaced, pass.replacement.size());
            return {};
        };
        bool const email = pass.pattern == PatternId::Email;
        if (pass.texts == PassTexts::SubjectAndBody) {
            if (email)
                records.insert(records.end(), std::make_move_iterator(subject_email_records.begin()),
                    std::make_move_iterator(subject_email_records.end()));
            TRY(apply(subject_text));
        }
        if (email)
            records.insert(records.end(), std::make_move_iterator(body_email_records.begin()),
                std::make_move_iterator(body_email_records.end()));
        TRY(apply(body_text));
        return {};
    };
    for (auto const& pass : kPasses)
        TRY(run_pass(pass));
    clock.lap(&StepTimes::passes);

    redact_code_like_tokens_in_place(subject, records);
    redact_code_like_tokens_in_place(body, records);
    clock.lap(&StepTimes::code_tokens);

    finish_body_in_place(body);
    clock.lap(&StepTimes::body);
    // Worked on in place, the texts may hold more storage than they need; results stay in memory.
    fit_storage(subject);
    fit_storage(body);

    ScrubbedEmail result;
    result.id = std::move(id);
    result.original_id = valid(email.id);
    result.from_scrubbed = std::move(from);
    result.to_scrubbed = std::move(to);
    result.cc_scrubbed = std::move(cc);
    result.subject_scrubbed = std::move(subject);
    result.date = valid(email.date);
    result.body_scrubbed = std::move(body);
    result.pii_replacements.assign(std::make_move_iterator(records.begin()), std::make_move_iterator(records.end()));
    records.clear();
    result.included = true;
    return result;
}

}
