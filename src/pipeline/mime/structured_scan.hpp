#pragma once
// One walk over a structured header value (an address list, a Message-ID, a Date) in the
// lexical states of RFC 5322 §3.2: quoted strings, comments (nested), angle brackets, and the
// plain text between them. Each byte is handed to `visit(at, state)` with the state it belongs
// to; the quote, parenthesis, angle bracket or backslash that opens, closes or escapes is
// reported as Delimiter, and an escaped byte with the state around it.
//   "Ann \"B\"" <a@x> (c)   Quoted: Ann "B"   Angle: a@x   Comment: c   Plain: the blanks
//
// An unterminated quote, comment or bracket runs to the end of the text.

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace pipeline {

enum class Lexical : std::uint8_t {
    Plain,
    Quoted,
    Comment,
    Angle,
    Delimiter,
};

template<class Visit>
void scan_structured(std::string_view text, Visit&& visit)
{
    int comment_depth = 0;
    bool quoted = false;
    bool angle = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c == '\\' && (quoted || comment_depth > 0) && i + 1 < text.size()) {
            visit(i, Lexical::Delimiter);
            ++i;
            visit(i, quoted ? Lexical::Quoted : Lexical::Comment);
        } else if (quoted) {
            quoted = c != '"';
            visit(i, quoted ? Lexical::Quoted : Lexical::Delimiter);
        } else if (comment_depth > 0) {
            comment_depth += c == '(' ? 1 : c == ')' ? -1 : 0;
            visit(i, comment_depth > 0 ? Lexical::Comment : Lexical::Delimiter);
        } else if (angle) {
            angle = c != '>';
            visit(i, angle ? Lexical::Angle : Lexical::Delimiter);
        } else if (c == '"' || c == '(' || c == '<') {
            quoted = c == '"';
            comment_depth = c == '(' ? 1 : 0;
            angle = c == '<';
            visit(i, Lexical::Delimiter);
        } else {
            visit(i, Lexical::Plain);
        }
    }
}

}
