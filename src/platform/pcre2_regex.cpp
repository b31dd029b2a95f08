/*
 * Compiles translated patterns with PCRE2 and runs repeated searches over one subject, handing
 * each match to a visitor that find_all and replace_all build on. Match data for the common case
 * comes from a one-slot cache per thread, taken when a search starts and returned when it ends.
 * The UTF-8 check runs on the first search of a subject only. JIT stack overflows fall back to the
 * interpreter, and empty matches move forward by one whole UTF-8 character.
 */
#include "platform/pcre2_regex.hpp"

// Must be defined before pcre2.h is included, so that the unsuffixed pcre2 names select the 8-bit
// library.
#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <utility>

#include <fmt/format.h>

#include "platform/handles.hpp"
#include "platform/text.hpp"

namespace platform::regex {

namespace {

using CodeHandle = CHandle<pcre2_code, pcre2_code_free>;
using CompileContextHandle = CHandle<pcre2_compile_context, pcre2_compile_context_free>;

// Match data for a search, reused across the searches of one thread: most searches are short,
// and allocating it each time cost more than many of them. A search that runs while another is
// visiting its matches (or that needs more groups) gets its own.
struct SpareMatchData {
    pcre2_match_data* data = nullptr;
    // Frees the spare a thread still holds when that thread ends.
    ~SpareMatchData() { pcre2_match_data_free(data); }
};

class CachedMatchData {
public:
    CachedMatchData(std::size_t group_count, pcre2_code const* code)
    {
        // A pattern needs one offset pair per capture plus one for group 0. Up to 15 captures fit
        // the 16 cached pairs; 16 captures need 17 and get match data sized by the pattern,
        // outside the cache.
        if (group_count + 1 > kPairs) {
            m_data = pcre2_match_data_create_from_pattern(code, nullptr);
            return;
        }
        m_cached = true;
        auto& spare = t_spare.data;
        // Takes the thread's spare, leaving the slot empty, or makes fresh data with kPairs pairs
        // when a search on this thread already holds it.
        m_data = spare ? std::exchange(spare, nullptr) : pcre2_match_data_create(kPairs, nullptr);
    }

    ~CachedMatchData()
    {
        // Returns the data to the slot only if the slot is empty, so in nested searches the data
        // of the inner one is kept and the outer one's is freed.
        if (m_cached && !t_spare.data)
            t_spare.data = m_data;
        else
            pcre2_match_data_free(m_data);
    }

    CachedMatchData(CachedMatchData const&) = delete;
    CachedMatchData& operator=(CachedMatchData const&) = delete;

    explicit operator bool() const { return m_data != nullptr; }
    pcre2_match_data* get() const { return m_data; }

private:
    static constexpr std::size_t kPairs = 16;
    static thread_local SpareMatchData t_spare;
    pcre2_match_data* m_data = nullptr;
    bool m_cached = false;
};

thread_local SpareMatchData CachedMatchData::t_spare;

std::string error_text(int code)
{
    PCRE2_UCHAR buffer[256];
    // On a negative result the message falls back to the numeric code.
    int length = pcre2_get_error_message(code, buffer, sizeof buffer);
    if (length < 0)
        return fmt::format("PCRE2 error {}", code);
    return std::string(reinterpret_cast<char const*>(buffer), static_cast<std::size_t>(length));
}

}

std::optional<Span> Match::span(std::size_t group) const
{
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
    return m_subject.substr(found->start, found->end - found->start);
}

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

Expected<Regex> Regex::compile(std::string_view pattern, SpaceRuns runs, Jit jit)
{
    std::string translated = translate(pattern, runs);
    CompileContextHandle context(pcre2_compile_context_create(nullptr));
    if (!context)
        return std::unexpected("out of memory");
    // Newlines are LF only, which fixes where ^ and $ can match under (?m).
    pcre2_set_newline(context.get(), PCRE2_NEWLINE_LF);
    int error_code = 0;
    PCRE2_SIZE error_offset = 0;
    constexpr uint32_t kOptions = PCRE2_UTF | PCRE2_UCP | PCRE2_DOLLAR_ENDONLY | PCRE2_ALT_CIRCUMFLEX;
    CodeHandle code(pcre2_compile(reinterpret_cast<PCRE2_SPTR>(translated.data()), translated.size(), kOptions,
        &error_code, &error_offset, context.get()));
    if (!code)
        return std::unexpected(fmt::format("{} at offset {}", error_text(error_code), error_offset));
    // Without JIT (unsupported here, or skipped) the interpreter gives the same matches.
    if (jit == Jit::Use)
        (void)pcre2_jit_compile(code.get(), PCRE2_JIT_COMPLETE);
    uint32_t captures = 0;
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

Expected<void> Regex::for_each_match(std::string_view subject,
    std::function<void(Match const&)> const& visit, Utf8 utf8, std::size_t from) const
{
    CachedMatchData data(m_compiled->group_count, m_compiled->code.get());
    if (!data)
        return std::unexpected("out of memory");
    auto const* text = reinterpret_cast<PCRE2_SPTR>(subject.data());
    std::size_t at = from;
    uint32_t options = utf8 == Utf8::Trusted ? PCRE2_NO_UTF_CHECK : 0; // else the first search checks it all
    while (at <= subject.size()) {
        int rc = pcre2_match(m_compiled->code.get(), text, subject.size(), at, options, data.get(), nullptr);
        // The retry starts at the same offset and reuses the same match data, so it gives the same
        // match the JIT search would have given.
        if (rc == PCRE2_ERROR_JIT_STACKLIMIT) // deep backtracking: the interpreter keeps its frames on the heap
            rc = pcre2_match(m_compiled->code.get(), text, subject.size(), at, options | PCRE2_NO_JIT, data.get(), nullptr);
        if (rc == PCRE2_ERROR_NOMATCH)
            break;
        if (rc < 0)
            return std::unexpected(error_text(rc));
        options = PCRE2_NO_UTF_CHECK;
        PCRE2_SIZE const* offsets = pcre2_get_ovector_pointer(data.get());
        // The Match points into the match data's offsets, which are valid only until the next
        // search, so a visitor must copy any span it keeps.
        Match match(subject, offsets, m_compiled->group_count);
        visit(match);
        std::size_t end = offsets[1];
        if (end == offsets[0]) {
            // An empty match at the end of the subject ends the loop, since no later start
            // position exists.
            if (end >= subject.size())
                break;
            // Step over one whole character: the next search must start on a boundary.
            ++end;
            // Skips UTF-8 continuation bytes of the form 10xxxxxx. An empty match at 3 before the
            // two-byte "é" moves to 4, sees a continuation byte, and stops at 5.
            while (end < subject.size() && (static_cast<unsigned char>(subject[end]) & 0xC0) == 0x80)
                ++end;
        }
        at = end;
    }
    return {};
}

Expected<std::vector<Span>> Regex::find_all(std::string_view subject, Utf8 utf8) const
{
    std::vector<Span> spans;
    auto done = for_each_match(subject, [&](Match const& match) { spans.push_back(match.whole()); }, utf8);
    if (!done)
        return std::unexpected(std::move(done).error());
    return spans;
}

Expected<std::string> Regex::replace_all(std::string_view subject, std::string_view replacement,
    Utf8 utf8) const
{
    std::string out;
    out.reserve(subject.size());
    std::size_t copied = 0;
    auto done = for_each_match(subject, [&](Match const& match) {
        auto span = match.whole();
        // Copies the gap since the last match, then the replacement. For "a1b22c" with \d+ and
        // "#", matches [1,2) and [3,5) give "a#b#", and the tail adds "c".
        out.append(subject.substr(copied, span.start - copied));
        out.append(replacement);
        copied = span.end;
    }, utf8);
    if (!done)
        return std::unexpected(std::move(done).error());
    out.append(subject.substr(copied));
    return out;
}

}
