/*
 * Compiles a pattern dialect with PCRE2 and runs it over UTF-8 text. A pattern is first rewritten
 * by translate, then compile turns it into code held by a Compiled record behind the Regex.
 * for_each_match drives repeated pcre2_match calls and hands each offset vector to a visitor as a
 * Match. find_all and replace_all are both built on that loop, and neither changes the compiled
 * code, so a Regex is only read while matching.
 */
#include "platform/regex.hpp"

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <fmt/format.h>

#include "platform/handles.hpp"

namespace platform::regex {

namespace {

using CodeHandle = CHandle<pcre2_code, pcre2_code_free>;
using MatchDataHandle = CHandle<pcre2_match_data, pcre2_match_data_free>;
using CompileContextHandle = CHandle<pcre2_compile_context, pcre2_compile_context_free>;

// One character of the word class used by \b, pasted into each lookaround below.
constexpr std::string_view kWordClass = "[\\p{Alphabetic}\\p{M}\\p{Nd}\\p{Pc}\\p{Join_Control}]";

std::string word_boundary()
{
    // A boundary is the end of a word run (word behind, none ahead) or its start (none behind,
    // word ahead). The start and end of the subject count as non-word.
    return fmt::format("(?:(?<={0})(?!{0})|(?<!{0})(?={0}))", kWordClass);
}

std::string not_word_boundary()
{
    // The negation: both sides are word characters, or neither side is.
    return fmt::format("(?:(?<={0})(?={0})|(?<!{0})(?!{0}))", kWordClass);
}

std::string error_text(int code)
{
    PCRE2_UCHAR buffer[256];
    int length = pcre2_get_error_message(code, buffer, sizeof buffer);
    // pcre2_get_error_message gives a negative result for an unknown code or a buffer too small,
    // so the bare number is reported instead.
    if (length < 0)
        return fmt::format("PCRE2 error {}", code);
    return std::string(reinterpret_cast<char const*>(buffer), static_cast<std::size_t>(length));
}

}

// Walks the pattern once, tracking whether it is inside a character class and inside \Q...\E. \b
// and possessive runs are rewritten only outside classes, and nothing is rewritten inside a
// literal run. Example: "\s*x" with Possessive becomes "\p{White_Space}*+x", and "[\s]" becomes
// "[\p{White_Space}]".
std::string translate(std::string_view pattern, SpaceRuns runs)
{
    std::string out;
    out.reserve(pattern.size() + 64);
    bool in_class = false;
    bool class_start = false; // just after "[" or "[^": a "]" here is literal
    bool literal = false;     // inside \Q...\E
    for (std::size_t i = 0; i < pattern.size(); ++i) {
        char c = pattern[i];
        if (literal) {
            out += c;
            // Only \E ends the literal run; every other byte, backslashes included, is copied
            // unchanged.
            if (c == '\\' && i + 1 < pattern.size() && pattern[i + 1] == 'E') {
                out += 'E';
                ++i;
                literal = false;
            }
            continue;
        }
        if (c == '\\' && i + 1 < pattern.size()) {
            char next = pattern[++i];
            // An escape right after "[" uses up the start, so a later "]" closes the class: "[\]]"
            // ends at its last bracket.
            class_start = false;
            if (next == 's' || next == 'S') {
                out += next == 's' ? "\\p{White_Space}" : "\\P{White_Space}";
                // A \s* already followed by + or ? is possessive or lazy and is left alone. Only a
                // bare * gets the extra +, and that * is consumed here.
                if (!in_class && runs == SpaceRuns::Possessive && next == 's' && i + 1 < pattern.size()
                    && pattern[i + 1] == '*' && (i + 2 >= pattern.size() || (pattern[i + 2] != '+' && pattern[i + 2] != '?'))) {
                    out += "*+";
                    ++i;
                }
            } else if (!in_class && next == 'b') {
                // Outside a class \b is the boundary assertion. Inside one it falls to the default
                // branch and keeps its class meaning.
                out += word_boundary();
            } else if (!in_class && next == 'B') {
                out += not_word_boundary();
            } else if (next == 'Q') {
                out += "\\Q";
                literal = true;
            } else {
                out += c;
                out += next;
            }
            continue;
        }
        out += c;
        if (in_class) {
            if (c == '[' && i + 1 < pattern.size() && pattern[i + 1] == ':') {
                // A POSIX class such as [:alpha:] inside a class: copy it whole.
                auto close = pattern.find(":]", i + 2);
                if (close != std::string_view::npos) {
                    // For "[[:alpha:]x]" this appends ":alpha:]" and leaves i on the "]" of ":]",
                    // so that bracket does not end the outer class.
                    out.append(pattern.substr(i + 1, close + 2 - (i + 1)));
                    i = close + 1;
                }
            } else if (c == '^' && class_start && pattern[i - 1] == '[') {
                continue; // still at the start: "[^]" keeps its "]" literal
            } else if (c == ']' && !class_start) {
                in_class = false;
            }
            class_start = false;
        } else if (c == '[') {
            in_class = true;
            class_start = true;
        }
    }
    return out;
}

std::string escape(std::string_view literal)
{
    std::string out;
    out.reserve(literal.size() * 2);
    for (char c : literal) {
        auto byte = static_cast<unsigned char>(c);
        bool plain = byte >= 0x80 || (byte >= '0' && byte <= '9') || ((byte | 0x20) >= 'a' && (byte | 0x20) <= 'z');
        if (!plain)
            out += '\\';
        out += c;
    }
    return out;
}

std::optional<Span> Match::span(std::size_t group) const
{
    // The offsets hold a start and end pair for each group, group 0 being the whole match, so
    // valid groups run from 0 to group_count. An unset pair belongs to a group that took no part
    // in the match.
    if (group > m_group_count)
        return std::nullopt;
    std::size_t start = m_offsets[2 * group];
    std::size_t end = m_offsets[2 * group + 1];
    if (start == PCRE2_UNSET || end == PCRE2_UNSET)
        return std::nullopt;
    return Span { start, end };
}

std::optional<std::string_view> Match::group(std::size_t group) const
{
    auto found = span(group);
    if (!found)
        return std::nullopt;
    // The view points into the subject, so it lives only as long as the text the caller passed.
    return m_subject.substr(found->start, found->end - found->start);
}

// The compiled code, freed through its handle, with the capture count read once at compile time.
struct Regex::Compiled {
    CodeHandle code;
    std::size_t group_count = 0;
};

Regex::Regex(std::unique_ptr<Compiled> compiled)
    : m_compiled(std::move(compiled))
{
}

Regex::Regex(Regex&&) noexcept = default;
Regex& Regex::operator=(Regex&&) noexcept = default;
Regex::~Regex() = default;

std::expected<Regex, std::string> Regex::compile(std::string_view pattern, SpaceRuns runs, Jit jit)
{
    std::string translated = translate(pattern, runs);
    CompileContextHandle context(pcre2_compile_context_create(nullptr));
    if (!context)
        return std::unexpected("out of memory");
    // Only LF counts as a newline, so a CR before it stays an ordinary character.
    pcre2_set_newline(context.get(), PCRE2_NEWLINE_LF);
    int error_code = 0;
    PCRE2_SIZE error_offset = 0;
    // UTF matches by code point and UCP gives \d, \w and POSIX classes their Unicode meaning.
    // DOLLAR_ENDONLY keeps "$" from matching before a final newline, and ALT_CIRCUMFLEX lets a
    // multiline "^" match after a newline that ends the subject.
    constexpr uint32_t kOptions = PCRE2_UTF | PCRE2_UCP | PCRE2_DOLLAR_ENDONLY | PCRE2_ALT_CIRCUMFLEX;
    CodeHandle code(pcre2_compile(reinterpret_cast<PCRE2_SPTR>(translated.data()), translated.size(), kOptions,
        &error_code, &error_offset, context.get()));
    // The error offset refers to the translated pattern, which can be longer than the pattern the
    // caller wrote.
    if (!code)
        return std::unexpected(fmt::format("{} at offset {}", error_text(error_code), error_offset));
    // Without JIT (unsupported here, or skipped) the interpreter gives the same matches.
    if (jit == Jit::Use)
        (void)pcre2_jit_compile(code.get(), PCRE2_JIT_COMPLETE);
    uint32_t captures = 0;
    // The capture count excludes group 0; span relies on it to bound group numbers.
    pcre2_pattern_info(code.get(), PCRE2_INFO_CAPTURECOUNT, &captures);
    auto compiled = std::make_unique<Compiled>();
    compiled->code = std::move(code);
    compiled->group_count = captures;
    return Regex(std::move(compiled));
}

std::size_t Regex::group_count() const
{
    return m_compiled->group_count;
}

std::expected<void, std::string> Regex::for_each_match(std::string_view subject,
    std::function<void(Match const&)> const& visit) const
{
    // Match data sized from the pattern, reused by every search in the loop.
    MatchDataHandle data(pcre2_match_data_create_from_pattern(m_compiled->code.get(), nullptr));
    if (!data)
        return std::unexpected("out of memory");
    auto const* text = reinterpret_cast<PCRE2_SPTR>(subject.data());
    std::size_t at = 0;
    uint32_t options = 0; // the first search checks the whole subject as UTF-8
    // The <= lets a pattern that can match empty still match at the very end of the subject.
    while (at <= subject.size()) {
        int rc = pcre2_match(m_compiled->code.get(), text, subject.size(), at, options, data.get(), nullptr);
        if (rc == PCRE2_ERROR_JIT_STACKLIMIT) // deep backtracking: the interpreter keeps its frames on the heap
            rc = pcre2_match(m_compiled->code.get(), text, subject.size(), at, options | PCRE2_NO_JIT, data.get(), nullptr);
        if (rc == PCRE2_ERROR_NOMATCH)
            break;
        // Any other negative code, such as invalid UTF-8 found on the first search, ends the walk
        // with its message. Matches already visited stay visited.
        if (rc < 0)
            return std::unexpected(error_text(rc));
        // Once a search has succeeded, the whole subject is known to be valid UTF-8, so later
        // searches skip the check.
        options = PCRE2_NO_UTF_CHECK;
        PCRE2_SIZE const* offsets = pcre2_get_ovector_pointer(data.get());
        // offsets points into data, which the next search overwrites.
        Match match(subject, offsets, m_compiled->group_count);
        visit(match);
        std::size_t end = offsets[1];
        // An empty match would be found again at the same offset forever, so the next search
        // starts past it. At the end of the subject the walk stops.
        if (end == offsets[0]) {
            if (end >= subject.size())
                break;
            // Step over one whole character: the next search must start on a boundary.
            ++end;
            // Continuation bytes have the form 10xxxxxx. An empty match before the two-byte "é"
            // moves at by two.
            while (end < subject.size() && (static_cast<unsigned char>(subject[end]) & 0xC0) == 0x80)
                ++end;
        }
        at = end;
    }
    return {};
}

std::expected<std::vector<Span>, std::string> Regex::find_all(std::string_view subject) const
{
    std::vector<Span> spans;
    // Spans are collected in subject order; on error the spans found so far are dropped.
    auto done = for_each_match(subject, [&](Match const& match) { spans.push_back(match.whole()); });
    if (!done)
        return std::unexpected(std::move(done).error());
    return spans;
}

std::expected<std::string, std::string> Regex::replace_all(std::string_view subject, std::string_view replacement) const
{
    std::string out;
    out.reserve(subject.size());
    std::size_t copied = 0;
    // The replacement is inserted as it is, with no group references, and the text between and
    // after matches is copied through. Example: "\d+" over "a1b22" with "#" gives "a#b#".
    auto done = for_each_match(subject, [&](Match const& match) {
        auto span = match.whole();
        out.append(subject.substr(copied, span.start - copied));
        out.append(replacement);
        copied = span.end;
    });
    if (!done)
        return std::unexpected(std::move(done).error());
    out.append(subject.substr(copied));
    return out;
}

}
