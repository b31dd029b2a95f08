/*
 * Rewrites the pattern dialect into PCRE2 syntax and looks around each \b, choosing a one-sided
 * lookaround when the kind of character on one side is certain. first_side reads the pattern text
 * from a position, with class_side, group_side and least_count as helpers and group_end finding
 * where a group closes. translate carries the kind of the last literal character forward by one
 * step. Whenever neither side is certain it keeps the two-sided boundary, so the matches do not
 * change.
 */
#include "platform/regex_translator.hpp"

#include <unicode/uchar.h>

#include <fmt/format.h>

#include "platform/text.hpp"

namespace platform::regex {

namespace {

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
    // The ASCII branch must agree with the class: letters, digits and "_", the one ASCII connector
    // punctuation. Every other code point is put to ICU for the same properties.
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
    // The closing brackets are here too, so an empty alternative, as in "(a|)", makes its group
    // unknown.
    return std::string_view("\\^$.|?*+()[]{}").find(c) != std::string_view::npos;
}

bool is_ascii_alnum(char c)
{
    return (c >= '0' && c <= '9') || ((c | 0x20) >= 'a' && (c | 0x20) <= 'z');
}

// The end of the group that opens at `open`, or npos.
std::size_t group_end(std::string_view p, std::size_t open)
{
    // Counts parentheses from the opening one, stepping over escapes and simple classes. It gives
    // up with npos on \Q and on classes holding escapes or nested brackets. Example: in "(a(b)c)d"
    // from 0 it returns 6.
    int depth = 0;
    for (std::size_t i = open; i < p.size(); ++i) {
        char c = p[i];
        if (c == '\\') {
            if (i + 1 < p.size() && p[i + 1] == 'Q')
                return std::string_view::npos;
            ++i;
        } else if (c == '[') {
            std::size_t j = i + 1;
            // A leading "^" and then a "]" belong to the class, so "[]a]" ends at its second
            // bracket.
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

// Declared ahead because group_side and first_side call each other.
Side first_side(std::string_view p, std::size_t at);

// A class of ASCII letters, digits, ranges of them and \d only.
Side class_side(std::string_view p, std::size_t open, std::size_t& end)
{
    // Word only when the class is made of ASCII letters, digits, ranges between them and \d, as in
    // "[A-F\d]". Negated classes, a leading "]" and any other member give Unknown. On Word, end is
    // one past the "]".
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
    // Without a closing bracket the class is judged Unknown.
    if (i >= p.size())
        return Side::Unknown;
    end = i + 1;
    return Side::Word;
}

Side group_side(std::string_view p, std::size_t open, std::size_t& end)
{
    // Only plain "(" and "(?:" groups are judged. The first alternative sets the kind, and every
    // top-level "|" must be followed by the same kind. Example: "(?:foo|bar)" is Word and
    // "(?:foo|-x)" is Unknown.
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
            // A class anywhere in the group that is not purely word makes the whole group unknown.
            // i is set to the "]", so the loop step moves past it.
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
    // Examples: "{3,}" gives 3 and "*" gives 0. "{,2}" and "{x}" are literal braces that give 1
    // with end unmoved. A following "?" or "+" (lazy or possessive) is stepped over.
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
    // The kind of the first character that any match starting at `at` must begin with. An element
    // that must appear at least once decides. One that may be skipped decides only if what follows
    // has the same kind. Example: "a?b" is Word and "a?-" is Unknown.
    if (at >= p.size())
        return Side::Unknown;
    char c = p[at];
    std::size_t end = at;
    Side side = Side::Unknown;
    if (c == '\\') {
        if (at + 1 >= p.size())
            return Side::Unknown;
        char next = p[at + 1];
        // \d is digits only, a word kind. Other escaped letters and digits (\w, \p, \1) are not
        // judged, while an escaped ASCII symbol such as "\." is that literal symbol.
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
        // Inline options like "(?i)" match nothing, so the kind comes from what follows their ")".
        if (p.substr(at, 2) == "(?" && at + 2 < p.size() && std::string_view("imsx-").find(p[at + 2]) != std::string_view::npos) {
            auto close = p.find(')', at);
            return close == std::string_view::npos ? Side::Unknown : first_side(p, close + 1); // inline options
        }
        side = group_side(p, at, end);
    } else if (is_meta(c)) {
        return Side::Unknown;
    } else {
        end = at;
        // The literal is read as one code point from end, so a character such as "é" is judged
        // whole.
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

// After a word character, a boundary needs a non-word character or the end ahead. After a non-word
// one, it needs a word character ahead.
std::string boundary_after(Side previous)
{
    return previous == Side::Word ? fmt::format("(?!{})", kWordClass) : fmt::format("(?={})", kWordClass);
}

}

bool is_word_character(char32_t code_point)
{
    return is_word_class(code_point);
}

std::string translate(std::string_view pattern, SpaceRuns runs)
{
    // Example: "\bcat" gives "(?<!W)cat" and "cat\b" gives "cat(?!W)", W being the word class.
    // "(x|-)\b(y|-)" keeps the two-sided form, because neither side is certain.
    std::string out;
    out.reserve(pattern.size() + 64);
    bool in_class = false;
    bool class_start = false; // just after "[" or "[^": a "]" here is literal
    bool literal = false;     // inside \Q...\E
    Side previous = Side::Unknown; // the kind of the literal character just before, if any
    for (std::size_t i = 0; i < pattern.size(); ++i) {
        char c = pattern[i];
        Side before = previous;
        // The kind lasts one step, since each byte resets it and only a literal outside a class
        // sets it again. So in "a*\b" no side behind is known.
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
                // The side ahead is tried first; i + 1 is just past the "b".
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
                // An escaped ASCII symbol is that literal character, so in "\.\b" a non-word
                // character is known to be behind.
                if (!in_class && !is_ascii_alnum(next) && static_cast<unsigned char>(next) < 0x80)
                    previous = side_of(static_cast<unsigned char>(next));
            }
            continue;
        }
        out += c;
        if (!in_class && !is_meta(c)) {
            // A lead byte (0xC0 and up) is decoded to judge the whole character. Continuation
            // bytes carry that kind forward, so it reaches the byte after the character.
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

}
