#include "platform/pcre2_regex.hpp"

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <unicode/uchar.h>

#include <utility>

#include <fmt/format.h>

#include "platform/handles.hpp"
#include "platform/text.hpp"

namespace platform::regex {

namespace {

using CodeHandle = CHandle<pcre2_code, pcre2_code_free>;
using CompileContextHandle = CHandle<pcre2_compile_context, pcre2_compile_context_free>;

constexpr std::string_view kWordClass = "[\\p{Alphabetic}\\p{M}\\p{Nd}\\p{Pc}\\p{Join_Control}]";

std::string word_boundary()
{
    return fmt::format("(?:(?<={0})(?!{0})|(?<!{0})(?={0}))", kWordClass);
}

std::string not_word_boundary()
{
    return fmt::format("(?:(?<={0})(?={0})|(?<!{0})(?!{0}))", kWordClass);
}

// Which kind of character a piece of pattern must begin with, when that is certain. A "\\b"
// next to a known kind is a single lookaround: the same matches, and PCRE2 can still skip ahead
// to where a match may start (with the two-sided form it tries every position).
enum class Side {
    Word,
    NonWord,
    Unknown,
};

bool is_word_class(char32_t c)
{
    if (c < 0x80)
        return (c >= '0' && c <= '9') || ((c | 0x20) >= 'a' && (c | 0x20) <= 'z') || c == '_';
    auto category = U_GET_GC_MASK(static_cast<UChar32>(c));
    return u_isUAlphabetic(static_cast<UChar32>(c)) || (category & (U_GC_M_MASK | U_GC_ND_MASK | U_GC_PC_MASK)) != 0
        || u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_JOIN_CONTROL);
}

Side side_of(char32_t c)
{
    return is_word_class(c) ? Side::Word : Side::NonWord;
}

bool is_meta(char c)
{
    return std::string_view("\\^$.|?*+()[]{}").find(c) != std::string_view::npos;
}

bool is_ascii_alnum(char c)
{
    return (c >= '0' && c <= '9') || ((c | 0x20) >= 'a' && (c | 0x20) <= 'z');
}

// The end of the group that opens at `open`, or npos.
std::size_t group_end(std::string_view p, std::size_t open)
{
    int depth = 0;
    for (std::size_t i = open; i < p.size(); ++i) {
        char c = p[i];
        if (c == '\\') {
            if (i + 1 < p.size() && p[i + 1] == 'Q')
                return std::string_view::npos;
            ++i;
        } else if (c == '[') {
            std::size_t j = i + 1;
            if (j < p.size() && p[j] == '^')
                ++j;
            if (j < p.size() && p[j] == ']')
                ++j;
            for (; j < p.size() && p[j] != ']'; ++j)
                if (p[j] == '\\' || p[j] == '[')
                    return std::string_view::npos;
            i = j;
        } else if (c == '(') {
            ++depth;
        } else if (c == ')' && --depth == 0) {
            return i;
        }
    }
    return std::string_view::npos;
}

Side first_side(std::string_view p, std::size_t at);

// A class of ASCII letters, digits, ranges of them and \d only.
Side class_side(std::string_view p, std::size_t open, std::size_t& end)
{
    std::size_t i = open + 1;
    if (i >= p.size() || p[i] == '^' || p[i] == ']')
        return Side::Unknown;
    for (; i < p.size() && p[i] != ']'; ++i) {
        if (p[i] == '\\' && i + 1 < p.size() && p[i + 1] == 'd')
            ++i;
        else if (p[i] == '-' && i > open + 1 && i + 1 < p.size() && is_ascii_alnum(p[i - 1]) && is_ascii_alnum(p[i + 1]))
            continue;
        else if (!is_ascii_alnum(p[i]))
            return Side::Unknown;
    }
    if (i >= p.size())
        return Side::Unknown;
    end = i + 1;
    return Side::Word;
}

Side group_side(std::string_view p, std::size_t open, std::size_t& end)
{
    std::size_t close = group_end(p, open);
    if (close == std::string_view::npos)
        return Side::Unknown;
    std::size_t body = open + 1;
    if (p.substr(open, 3) == "(?:")
        body = open + 3;
    else if (open + 1 < p.size() && p[open + 1] == '?')
        return Side::Unknown; // lookarounds, named groups, inline options
    // Every alternative must begin with the same kind.
    Side side = first_side(p, body);
    int depth = 0;
    for (std::size_t i = body; i < close && side != Side::Unknown; ++i) {
        char c = p[i];
        if (c == '\\') {
            ++i;
        } else if (c == '[') {
            std::size_t skip = 0;
            if (class_side(p, i, skip) == Side::Unknown)
                return Side::Unknown;
            i = skip - 1;
        } else if (c == '(') {
            ++depth;
        } else if (c == ')') {
            --depth;
        } else if (c == '|' && depth == 0 && first_side(p, i + 1) != side) {
            side = Side::Unknown;
        }
    }
    end = close + 1;
    return side;
}

// The least repetition count of a quantifier at `at` (1 without one); `end` moves past it.
std::size_t least_count(std::string_view p, std::size_t at, std::size_t& end)
{
    end = at;
    if (at >= p.size())
        return 1;
    char c = p[at];
    std::size_t least = 1;
    if (c == '?' || c == '*') {
        least = 0;
        end = at + 1;
    } else if (c == '+') {
        end = at + 1;
    } else if (c == '{') {
        std::size_t i = at + 1;
        std::size_t n = 0;
        bool digits = false;
        while (i < p.size() && p[i] >= '0' && p[i] <= '9') {
            n = n * 10 + static_cast<std::size_t>(p[i] - '0');
            digits = true;
            ++i;
        }
        while (i < p.size() && ((p[i] >= '0' && p[i] <= '9') || p[i] == ','))
            ++i;
        if (!digits || i >= p.size() || p[i] != '}')
            return 1; // a literal "{"
        least = n;
        end = i + 1;
    } else {
        return 1;
    }
    if (end < p.size() && (p[end] == '?' || p[end] == '+'))
        ++end;
    return least;
}

Side first_side(std::string_view p, std::size_t at)
{
    if (at >= p.size())
        return Side::Unknown;
    char c = p[at];
    std::size_t end = at;
    Side side = Side::Unknown;
    if (c == '\\') {
        if (at + 1 >= p.size())
            return Side::Unknown;
        char next = p[at + 1];
        if (next == 'd')
            side = Side::Word;
        else if (!is_ascii_alnum(next) && static_cast<unsigned char>(next) < 0x80)
            side = side_of(static_cast<unsigned char>(next));
        else
            return Side::Unknown;
        end = at + 2;
    } else if (c == '[') {
        side = class_side(p, at, end);
    } else if (c == '(') {
        if (p.substr(at, 2) == "(?" && at + 2 < p.size() && std::string_view("imsx-").find(p[at + 2]) != std::string_view::npos) {
            auto close = p.find(')', at);
            return close == std::string_view::npos ? Side::Unknown : first_side(p, close + 1); // inline options
        }
        side = group_side(p, at, end);
    } else if (is_meta(c)) {
        return Side::Unknown;
    } else {
        end = at;
        side = side_of(text::decode_code_point(p, end));
    }
    if (side == Side::Unknown)
        return Side::Unknown;
    std::size_t after = end;
    if (least_count(p, end, after) > 0)
        return side;
    return first_side(p, after) == side ? side : Side::Unknown;
}

std::string boundary_before(Side next)
{
    // Before a word character a boundary needs a non-word one (or the start) behind it.
    return next == Side::Word ? fmt::format("(?<!{})", kWordClass) : fmt::format("(?<={})", kWordClass);
}

std::string boundary_after(Side previous)
{
    return previous == Side::Word ? fmt::format("(?!{})", kWordClass) : fmt::format("(?={})", kWordClass);
}

// Match data for a search, reused across the searches of one thread: most searches are short,
// and allocating it each time cost more than many of them. A search that runs while another is
// visiting its matches (or that needs more groups) gets its own.
struct SpareMatchData {
    pcre2_match_data* data = nullptr;
    ~SpareMatchData() { pcre2_match_data_free(data); }
};

class CachedMatchData {
public:
    CachedMatchData(std::size_t group_count, pcre2_code const* code)
    {
        if (group_count + 1 > kPairs) {
            m_data = pcre2_match_data_create_from_pattern(code, nullptr);
            return;
        }
        m_cached = true;
        auto& spare = t_spare.data;
        m_data = spare ? std::exchange(spare, nullptr) : pcre2_match_data_create(kPairs, nullptr);
    }

    ~CachedMatchData()
    {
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
    int length = pcre2_get_error_message(code, buffer, sizeof buffer);
    if (length < 0)
        return fmt::format("PCRE2 error {}", code);
    return std::string(reinterpret_cast<char const*>(buffer), static_cast<std::size_t>(length));
}

}

bool is_word_character(char32_t code_point)
{
    return is_word_class(code_point);
}

std::string translate(std::string_view pattern, SpaceRuns runs)
{
    std::string out;
    out.reserve(pattern.size() + 64);
    bool in_class = false;
    bool class_start = false; // just after "[" or "[^": a "]" here is literal
    bool literal = false;     // inside \Q...\E
    Side previous = Side::Unknown; // the kind of the literal character just before, if any
    for (std::size_t i = 0; i < pattern.size(); ++i) {
        char c = pattern[i];
        Side before = previous;
        previous = Side::Unknown;
        if (literal) {
            out += c;
            if (c == '\\' && i + 1 < pattern.size() && pattern[i + 1] == 'E') {
                out += 'E';
                ++i;
                literal = false;
            }
            continue;
        }
        if (c == '\\' && i + 1 < pattern.size()) {
            char next = pattern[++i];
            class_start = false;
            if (next == 's' || next == 'S') {
                out += next == 's' ? "\\p{White_Space}" : "\\P{White_Space}";
                if (!in_class && runs == SpaceRuns::Possessive && next == 's' && i + 1 < pattern.size()
                    && pattern[i + 1] == '*' && (i + 2 >= pattern.size() || (pattern[i + 2] != '+' && pattern[i + 2] != '?'))) {
                    out += "*+";
                    ++i;
                }
            } else if (!in_class && next == 'b') {
                Side after = first_side(pattern, i + 1);
                if (after != Side::Unknown)
                    out += boundary_before(after);
                else if (before != Side::Unknown)
                    out += boundary_after(before);
                else
                    out += word_boundary();
            } else if (!in_class && next == 'B') {
                out += not_word_boundary();
            } else if (next == 'Q') {
                out += "\\Q";
                literal = true;
            } else {
                out += c;
                out += next;
                if (!in_class && !is_ascii_alnum(next) && static_cast<unsigned char>(next) < 0x80)
                    previous = side_of(static_cast<unsigned char>(next));
            }
            continue;
        }
        out += c;
        if (!in_class && !is_meta(c)) {
            auto byte = static_cast<unsigned char>(c);
            if (byte < 0x80) {
                previous = side_of(byte);
            } else if (byte >= 0xC0) {
                std::size_t at = i;
                previous = side_of(text::decode_code_point(pattern, at));
            } else {
                previous = before; // inside a multi-byte character
            }
        }
        if (in_class) {
            if (c == '[' && i + 1 < pattern.size() && pattern[i + 1] == ':') {
                // A POSIX class such as [:alpha:] inside a class: copy it whole.
                auto close = pattern.find(":]", i + 2);
                if (close != std::string_view::npos) {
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
        if (rc == PCRE2_ERROR_JIT_STACKLIMIT) // deep backtracking: the interpreter keeps its frames on the heap
            rc = pcre2_match(m_compiled->code.get(), text, subject.size(), at, options | PCRE2_NO_JIT, data.get(), nullptr);
        if (rc == PCRE2_ERROR_NOMATCH)
            break;
        if (rc < 0)
            return std::unexpected(error_text(rc));
        options = PCRE2_NO_UTF_CHECK;
        PCRE2_SIZE const* offsets = pcre2_get_ovector_pointer(data.get());
        Match match(subject, offsets, m_compiled->group_count);
        visit(match);
        std::size_t end = offsets[1];
        if (end == offsets[0]) {
            if (end >= subject.size())
                break;
            // Step over one whole character: the next search must start on a boundary.
            ++end;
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
