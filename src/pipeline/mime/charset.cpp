/*
 * Turns bytes in a declared charset into valid UTF-8. decode_charset trims and lower-cases the
 * label, then looks it up in kLabels to pick one of four readings. An empty label is read as UTF-8
 * where valid, else windows-1252. A label not in the table goes to iconv under its own name, and a
 * listed Iconv label goes under its mapped name. UTF-8 and windows-1252 are read here byte by
 * byte, and iconv is used only for the rest.
 */
#include "pipeline/mime/charset.hpp"

#include <gmime/gmime.h>

#include <cerrno>

#include "pipeline/mime/init.hpp"
#include "platform/text.hpp"

namespace pipeline {

namespace {

// The UTF-8 bytes of U+FFFD. Each byte or cut-off sequence that has no character is written as
// these three bytes.
constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// How decode_charset reads the bytes. It is chosen from the table row, or is Iconv when the label
// is not listed.
enum class Reading : unsigned char {
    Utf8,              // strict UTF-8
    Utf8OrWindows1252, // UTF-8 where valid, else windows-1252 byte by byte
    Windows1252,
    Iconv, // the named charset, through iconv
};

// One table row. iconv_name is empty for the readings that do not use iconv.
struct Label {
    std::string_view label; // lower case
    Reading reading;
    std::string_view iconv_name; // for Reading::Iconv
};

// WHATWG Encoding Standard labels whose encoding differs from what iconv makes of the label,
// or that iconv does not know, and aliases mail writers use that are no label at all
// ("cp-1252", "win-1252"). A label not listed goes to iconv as written.
constexpr Label kLabels[] = {
    { "utf-8", Reading::Utf8, {} },
    { "utf8", Reading::Utf8, {} },
    { "unicode-1-1-utf-8", Reading::Utf8, {} },
    { "unicode11utf8", Reading::Utf8, {} },
    { "unicode20utf8", Reading::Utf8, {} },
    { "x-unicode20utf8", Reading::Utf8, {} },
    // US-ASCII is a subset of both UTF-8 and windows-1252.
    { "us-ascii", Reading::Utf8OrWindows1252, {} },
    { "ascii", Reading::Utf8OrWindows1252, {} },
    { "ansi_x3.4-1968", Reading::Utf8OrWindows1252, {} },
    { "iso-ir-6", Reading::Utf8OrWindows1252, {} },
    { "iso646-us", Reading::Utf8OrWindows1252, {} },
    { "us", Reading::Utf8OrWindows1252, {} },
    { "cp367", Reading::Utf8OrWindows1252, {} },
    { "ibm367", Reading::Utf8OrWindows1252, {} },
    { "csascii", Reading::Utf8OrWindows1252, {} },
    { "windows-1252", Reading::Windows1252, {} },
    { "cp1252", Reading::Windows1252, {} },
    { "cp-1252", Reading::Windows1252, {} },
    { "win-1252", Reading::Windows1252, {} },
    { "windows1252", Reading::Windows1252, {} },
    { "x-cp1252", Reading::Windows1252, {} },
    { "iso-8859-1", Reading::Windows1252, {} },
    { "iso8859-1", Reading::Windows1252, {} },
    { "iso88591", Reading::Windows1252, {} },
    { "iso_8859-1", Reading::Windows1252, {} },
    { "iso_8859-1:1987", Reading::Windows1252, {} },
    { "iso-ir-100", Reading::Windows1252, {} },
    { "latin1", Reading::Windows1252, {} },
    { "latin-1", Reading::Windows1252, {} },
    { "l1", Reading::Windows1252, {} },
    { "cp819", Reading::Windows1252, {} },
    { "ibm819", Reading::Windows1252, {} },
    { "csisolatin1", Reading::Windows1252, {} },
    { "shift_jis", Reading::Iconv, "CP932" },
    { "shift-jis", Reading::Iconv, "CP932" },
    { "sjis", Reading::Iconv, "CP932" },
    { "x-sjis", Reading::Iconv, "CP932" },
    { "ms_kanji", Reading::Iconv, "CP932" },
    { "ms932", Reading::Iconv, "CP932" },
    { "windows-31j", Reading::Iconv, "CP932" },
    { "csshiftjis", Reading::Iconv, "CP932" },
    { "x-euc-jp", Reading::Iconv, "EUC-JP" },
    { "gb2312", Reading::Iconv, "GB18030" },
    { "gb_2312", Reading::Iconv, "GB18030" },
    { "gb_2312-80", Reading::Iconv, "GB18030" },
    { "csgb2312", Reading::Iconv, "GB18030" },
    { "iso-ir-58", Reading::Iconv, "GB18030" },
    { "csiso58gb231280", Reading::Iconv, "GB18030" },
    { "chinese", Reading::Iconv, "GB18030" },
    { "gbk", Reading::Iconv, "GB18030" },
    { "x-gbk", Reading::Iconv, "GB18030" },
    { "cp936", Reading::Iconv, "GB18030" },
    { "windows-936", Reading::Iconv, "GB18030" },
    { "euc-kr", Reading::Iconv, "CP949" },
    { "ks_c_5601-1987", Reading::Iconv, "CP949" },
    { "ks_c_5601-1989", Reading::Iconv, "CP949" },
    { "ksc5601", Reading::Iconv, "CP949" },
    { "ksc_5601", Reading::Iconv, "CP949" },
    { "korean", Reading::Iconv, "CP949" },
    { "iso-ir-149", Reading::Iconv, "CP949" },
    { "csksc56011987", Reading::Iconv, "CP949" },
    { "cseuckr", Reading::Iconv, "CP949" },
    { "windows-949", Reading::Iconv, "CP949" },
    { "iso-8859-9", Reading::Iconv, "CP1254" },
    { "iso8859-9", Reading::Iconv, "CP1254" },
    { "iso88599", Reading::Iconv, "CP1254" },
    { "iso_8859-9", Reading::Iconv, "CP1254" },
    { "latin5", Reading::Iconv, "CP1254" },
    { "l5", Reading::Iconv, "CP1254" },
    { "tis-620", Reading::Iconv, "CP874" },
    { "iso-8859-11", Reading::Iconv, "CP874" },
    { "iso-8859-8-i", Reading::Iconv, "ISO-8859-8" },
    { "x-mac-roman", Reading::Iconv, "MACINTOSH" },
    { "x-mac-cyrillic", Reading::Iconv, "MAC-CYRILLIC" },
    { "x-mac-ukrainian", Reading::Iconv, "MAC-CYRILLIC" },
};

// windows-1252 0x80-0x9F; 0 marks the five bytes without a character.
constexpr char16_t kWindows1252High[32] = { 0x20AC, 0, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030,
    0x0160, 0x2039, 0x0152, 0, 0x017D, 0, 0, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014, 0x02DC, 0x2122,
    0x0161, 0x203A, 0x0153, 0, 0x017E, 0x0178 };

// Bytes below 0x80 are ASCII, 0x80-0x9F come from kWindows1252High, and 0xA0-0xFF equal their code
// point. A char16_t value never exceeds 0xFFFF, so two or three UTF-8 bytes always suffice: 0xE9
// gives C3 A9, and 0x80 (0x20AC) gives E2 82 AC.
void append_windows_1252(std::string& out, unsigned char byte)
{
    if (byte < 0x80) {
        out += static_cast<char>(byte);
        return;
    }
    // Bytes from 0xA0 up are Latin-1, so the byte itself is the code point.
    char16_t value = byte < 0xA0 ? kWindows1252High[byte - 0x80] : byte;
    if (value == 0) {
        out += kReplacement;
    } else if (value < 0x800) {
        out += static_cast<char>(0xC0 | (value >> 6));
        out += static_cast<char>(0x80 | (value & 0x3F));
    } else {
        out += static_cast<char>(0xE0 | (value >> 12));
        out += static_cast<char>(0x80 | ((value >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (value & 0x3F));
    }
}

std::string windows_1252(std::string_view bytes)
{
    std::string out;
    // Each byte from 0x80 up grows to two or three bytes, so half again is reserved as a guess;
    // the string still grows if needed.
    out.reserve(bytes.size() + bytes.size() / 2);
    for (char c : bytes)
        append_windows_1252(out, static_cast<unsigned char>(c));
    return out;
}

// Lower-cases with the ASCII-only GLib calls, so the result does not depend on the process locale.
std::string lower_trimmed(std::string_view label)
{
    // WHATWG: ASCII white space around a label is not part of it.
    while (!label.empty() && g_ascii_isspace(label.front()))
        label.remove_prefix(1);
    while (!label.empty() && g_ascii_isspace(label.back()))
        label.remove_suffix(1);
    std::string lower(label);
    for (char& c : lower)
        c = g_ascii_tolower(c);
    return lower;
}

// A linear scan over the table, matching the whole lower-cased label exactly.
Label const* find_label(std::string_view lower)
{
    for (auto const& label : kLabels) {
        if (label.label == lower)
            return &label;
    }
    return nullptr;
}

// Declared here because decode_charset, defined before it, calls it.
std::string through_iconv(std::string_view bytes, char const* name);

}

// Valid input is copied whole. Otherwise each complete UTF-8 sequence is kept and each byte that
// starts none is read as windows-1252. In "Caf\xe9 \xc3\xa9", 0xE9 is followed by a blank, so it
// becomes é by windows-1252, while C3 A9 is kept as it is.
std::string utf8_or_windows_1252(std::string_view bytes)
{
    if (platform::text::is_valid_utf8(bytes))
        return std::string(bytes);
    std::string out;
    out.reserve(bytes.size() + bytes.size() / 2);
    for (std::size_t at = 0; at < bytes.size();) {
        if (std::size_t length = platform::text::utf8_sequence_length(bytes, at)) {
            out.append(bytes.substr(at, length));
            at += length;
        } else {
            append_windows_1252(out, static_cast<unsigned char>(bytes[at]));
            ++at;
        }
    }
    return out;
}

std::string decode_charset(std::string_view bytes, std::string_view charset)
{
    std::string lower = lower_trimmed(charset);
    Label const* label = lower.empty() ? nullptr : find_label(lower);
    // With no label, the bytes are read as UTF-8 or windows-1252; a listed label uses its reading,
    // and any other label goes to iconv.
    Reading reading = lower.empty() ? Reading::Utf8OrWindows1252 : label ? label->reading : Reading::Iconv;
    switch (reading) {
    case Reading::Utf8:
        if (platform::text::is_valid_utf8(bytes))
            return std::string(bytes); // the usual case, one copy
        // Invalid bytes under a UTF-8 label are not read as windows-1252; to_valid_utf8 handles
        // them.
        return platform::text::to_valid_utf8(bytes);
    case Reading::Utf8OrWindows1252:
        return utf8_or_windows_1252(bytes);
    case Reading::Windows1252:
        return windows_1252(bytes);
    case Reading::Iconv:
        break;
    }
    // iconv_name is a string_view with no terminating NUL, so it is copied into a std::string.
    // That temporary lives until the end of this full expression, so its c_str() stays valid for
    // the whole call.
    return through_iconv(bytes, label ? std::string(label->iconv_name).c_str() : lower.c_str());
}

namespace {

// Converts with GMime's iconv wrapper into a buffer that grows as needed. A byte that is no
// character is replaced and skipped, and conversion then goes on. A sequence cut off at the end
// gets one replacement and stops.
std::string through_iconv(std::string_view bytes, char const* name)
{
    ensure_gmime();
    iconv_t converter = g_mime_iconv_open("UTF-8", name); // knows the charset aliases of mail
    // A charset that cannot be opened is read as UTF-8, with to_valid_utf8 replacing what is
    // invalid.
    if (converter == reinterpret_cast<iconv_t>(-1))
        return platform::text::to_valid_utf8(bytes);
    std::string out;
    // The starting size is a guess that grows on E2BIG. The extra 16 leaves room for short inputs
    // and shift sequences.
    out.resize(bytes.size() * 2 + 16);
    std::size_t written = 0;
    char* in = const_cast<char*>(bytes.data()); // iconv's signature; the input is not written
    std::size_t in_left = bytes.size();
    while (in_left > 0) {
        // The pointers are rebuilt from out.data() on each pass, because a resize may move the
        // buffer.
        char* out_at = out.data() + written;
        std::size_t out_left = out.size() - written;
        std::size_t result = g_mime_iconv(converter, &in, &in_left, &out_at, &out_left);
        // iconv lowers out_left by what it wrote, so this gives the total written so far.
        written = out.size() - out_left;
        // Any result other than -1 means all input was converted.
        if (result != static_cast<std::size_t>(-1))
            break;
        if (errno == E2BIG) {
            out.resize(out.size() * 2);
            continue;
        }
        // EILSEQ: a byte that is no character here; EINVAL: a sequence cut off at the end.
        if (out.size() - written < kReplacement.size())
            out.resize(out.size() * 2);
        out.replace(written, kReplacement.size(), kReplacement);
        written += kReplacement.size();
        // After EILSEQ the bad byte is skipped and conversion goes on; after EINVAL or any other
        // error it stops, having written one replacement.
        if (errno != EILSEQ)
            break;
        ++in;
        --in_left;
    }
    // Flush a stateful encoding's shift back to the initial state.
    for (;;) {
        char* out_at = out.data() + written;
        std::size_t out_left = out.size() - written;
        std::size_t result = g_mime_iconv(converter, nullptr, nullptr, &out_at, &out_left);
        written = out.size() - out_left;
        if (result != static_cast<std::size_t>(-1) || errno != E2BIG)
            break;
        out.resize(out.size() * 2);
    }
    g_mime_iconv_close(converter);
    // Drops the unused tail of the buffer; to_valid_utf8 then checks the converted text once more.
    out.resize(written);
    return platform::text::to_valid_utf8(out);
}

}

}
