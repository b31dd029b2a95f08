#include "pipeline/mime/encoded_words.hpp"

#include <gmime/gmime.h>

#include <optional>
#include <vector>

#include "pipeline/mime/charset.hpp"
#include "pipeline/mime/init.hpp"
#include "platform/base64.hpp"
#include "platform/handles.hpp"
#include "platform/text.hpp"

namespace pipeline {

namespace {

bool is_linear_white_space(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

int hex_value(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

// Padding ends the word's data; missing padding is forgiven, and a byte outside the alphabet
// is skipped, as GMime and most readers do.
std::string decode_b(std::string_view text)
{
    std::string bytes;
    unsigned bits = 0;
    int count = 0;
    for (char c : text) {
        if (c == '=')
            break;
        int value = platform::base64::value_of(c);
        if (value < 0)
            continue;
        bits = (bits << 6) | static_cast<unsigned>(value);
        count += 6;
        if (count >= 8) {
            count -= 8;
            bytes += static_cast<char>((bits >> count) & 0xFF);
        }
    }
    return bytes;
}

// "_" is a blank, "=XX" a byte; an "=" without two hex digits stays as it is.
std::string decode_q(std::string_view text)
{
    std::string bytes;
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c == '_') {
            bytes += ' ';
        } else if (c == '=' && i + 2 < text.size() && hex_value(text[i + 1]) >= 0 && hex_value(text[i + 2]) >= 0) {
            bytes += static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2]));
            i += 2;
        } else {
            bytes += c;
        }
    }
    return bytes;
}

bool same_charset(std::string_view a, std::string_view b)
{
    return a.size() == b.size() && g_ascii_strncasecmp(a.data(), b.data(), a.size()) == 0;
}

struct EncodedWord {
    std::string_view charset; // without an RFC 2231 language ("utf-8*en")
    std::string bytes;        // the decoded bytes, still in that charset
    std::size_t end;          // just after the closing "?="
};

// The word "=?charset?b|q?text?=" at `at`, or nothing when none starts there.
std::optional<EncodedWord> read_word(std::string_view text, std::size_t at)
{
    if (text.substr(at, 2) != "=?")
        return std::nullopt;
    std::size_t charset_end = text.find('?', at + 2);
    if (charset_end == std::string_view::npos || charset_end == at + 2 || charset_end + 2 >= text.size()
        || text[charset_end + 2] != '?')
        return std::nullopt;
    std::string_view charset = text.substr(at + 2, charset_end - at - 2);
    char encoding = static_cast<char>(g_ascii_tolower(text[charset_end + 1]));
    std::size_t payload_start = charset_end + 3;
    std::size_t close = text.find("?=", payload_start);
    if (close == std::string_view::npos || (encoding != 'b' && encoding != 'q'))
        return std::nullopt;
    std::string_view payload = text.substr(payload_start, close - payload_start);
    for (char c : charset) {
        if (is_linear_white_space(c) || c == '"' || c == '(' || c == ')' || c == '<' || c == '>' || c == ',')
            return std::nullopt;
    }
    for (char c : payload) {
        if (is_linear_white_space(c))
            return std::nullopt;
    }
    charset = charset.substr(0, charset.find('*'));
    if (charset.empty())
        return std::nullopt;
    return EncodedWord { charset, encoding == 'b' ? decode_b(payload) : decode_q(payload), close + 2 };
}

bool is_utf8_label(std::string_view charset)
{
    return same_charset(charset, "utf-8") || same_charset(charset, "utf8");
}

// The run's text: bytes of neighbouring words in one charset are converted together.
std::string run_text(std::vector<EncodedWord> const& run)
{
    std::string text;
    std::string bytes;
    for (std::size_t i = 0; i < run.size(); ++i) {
        bytes += run[i].bytes;
        if (i + 1 == run.size() || !same_charset(run[i].charset, run[i + 1].charset)) {
            text += decode_charset(bytes, run[i].charset);
            bytes.clear();
        }
    }
    return text;
}

}

std::string join_encoded_words(std::string_view raw)
{
    std::string out;
    std::size_t copied = 0; // raw[copied..] is not yet in `out`
    std::size_t at = raw.find("=?");
    while (at != std::string_view::npos) {
        std::vector<EncodedWord> run;
        std::size_t run_end = at;
        for (std::size_t next = at;;) {
            auto word = read_word(raw, next);
            if (!word)
                break;
            run_end = word->end;
            run.push_back(std::move(*word));
            next = run_end;
            while (next < raw.size() && is_linear_white_space(raw[next]))
                ++next;
        }
        // GMime reads a lone UTF-8 word as it is read here; in other charsets it would read
        // iso-8859-1 as Latin-1 and us-ascii as ASCII alone.
        if (run.empty() || (run.size() == 1 && is_utf8_label(run.front().charset))) {
            at = raw.find("=?", run.empty() ? at + 2 : run_end);
            continue;
        }
        out.append(raw.substr(copied, at - copied));
        out += "=?UTF-8?B?";
        out += platform::base64::encode(run_text(run));
        out += "?=";
        copied = run_end;
        at = raw.find("=?", run_end);
    }
    out.append(raw.substr(copied));
    return out;
}

std::string header_text_for_gmime(std::string_view raw)
{
    return utf8_or_windows_1252(join_encoded_words(raw));
}

std::string unstructured_text(std::string_view raw)
{
    ensure_gmime();
    std::string prepared = header_text_for_gmime(raw);
    platform::CHandle<char, g_free> unfolded(g_mime_utils_header_unfold(prepared.c_str()));
    if (!unfolded)
        return {};
    platform::CHandle<char, g_free> decoded(g_mime_utils_header_decode_text(nullptr, unfolded.get()));
    return platform::text::to_valid_utf8(decoded ? decoded.get() : unfolded.get());
}

}
