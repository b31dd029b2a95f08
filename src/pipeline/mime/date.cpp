/*
 * Turns a Date header value into RFC 3339 text. date_text blanks out comments, cuts the rest into
 * tokens and tries read_rfc5322 first. Only when that reports OtherForm does it ask GMime, and
 * GMime's date is kept only if its hour and minute appear in the text. Unreadable (a numeric zone
 * of bad length or range), an impossible date, or a year outside 0-9999 gives empty text.
 */
#include "pipeline/mime/date.hpp"

#include <gmime/gmime.h>

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <vector>

#include <fmt/format.h>

#include "pipeline/mime/init.hpp"
#include "pipeline/mime/structured_scan.hpp"
#include "platform/handles.hpp"

namespace pipeline {

namespace {

// month and day count from 1; offset_minutes is signed, negative west of UTC.
struct DateTime {
    int year = 0;
    int month = 0;
    int day = 0;
    int hour = 0;
    int minute = 0;
    int second = 0;
    int offset_minutes = 0;
};

// Comments become blanks; nothing else of the value changes.
std::string without_comments(std::string_view raw)
{
    std::string text(raw);
    // Comment text, and the parentheses and backslashes scan_structured marks as delimiters,
    // become blanks of the same length, so "09(comment): 55" becomes "09         : 55".
    scan_structured(raw, [&](std::size_t at, Lexical state) {
        if (state == Lexical::Comment || (state == Lexical::Delimiter && (raw[at] == '(' || raw[at] == ')' || raw[at] == '\\')))
            text[at] = ' ';
    });
    return text;
}

// blank_before tells "-0600" (a zone) from "- 0600", which read_rfc5322 does not take as a zone.
struct Token {
    enum class Kind : std::uint8_t {
        Number,
        Word,
        Mark, // one of , : + - and anything else that is neither a digit, a letter nor a blank
    };
    Kind kind;
    std::string_view text;
    bool blank_before;
};

bool is_blank(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// Runs of digits and runs of ASCII letters each make one token, any other byte is a Mark of its
// own, and blanks only set blank_before. "06 -0600" gives 06, "-" (blank before) and 0600 (none).
std::vector<Token> tokens_of(std::string_view text)
{
    std::vector<Token> tokens;
    bool blank = false;
    for (std::size_t i = 0; i < text.size();) {
        char c = text[i];
        if (is_blank(c)) {
            blank = true;
            ++i;
            continue;
        }
        std::size_t start = i;
        Token::Kind kind = Token::Kind::Mark;
        if (g_ascii_isdigit(c)) {
            kind = Token::Kind::Number;
            while (i < text.size() && g_ascii_isdigit(text[i]))
                ++i;
        } else if (g_ascii_isalpha(c)) {
            kind = Token::Kind::Word;
            while (i < text.size() && g_ascii_isalpha(text[i]))
                ++i;
        } else {
            ++i;
        }
        tokens.push_back({ kind, text.substr(start, i - start), blank });
        blank = false;
    }
    return tokens;
}

bool equals_ci(std::string_view a, std::string_view b)
{
    return a.size() == b.size() && g_ascii_strncasecmp(a.data(), b.data(), a.size()) == 0;
}

constexpr std::array<std::string_view, 12> kMonths = { "january", "february", "march", "april", "may", "june", "july",
    "august", "september", "october", "november", "december" };
constexpr std::array<std::string_view, 7> kDays = { "monday", "tuesday", "wednesday", "thursday", "friday", "saturday",
    "sunday" };

// The three-letter abbreviation or the full name.
template<std::size_t N>
int name_index(std::array<std::string_view, N> const& names, std::string_view word)
{
    // Four letters such as "Sept" match nothing, being neither the full name nor three letters.
    // Returns the index, or -1.
    for (std::size_t i = 0; i < N; ++i) {
        if (equals_ci(word, names[i]) || (word.size() == 3 && equals_ci(word, names[i].substr(0, 3))))
            return static_cast<int>(i);
    }
    return -1;
}

// Callers pass at most four digits, so the value fits an int.
int number_of(std::string_view digits)
{
    int value = 0;
    for (char c : digits)
        value = value * 10 + (c - '0');
    return value;
}

// RFC 5322 §4.3 zone names; the military letters (all but J) carry no trustworthy offset.
std::optional<int> named_zone(std::string_view word)
{
    struct Zone {
        std::string_view name;
        int offset_minutes;
    };
    // Offsets are in minutes: EST is -300, five hours west.
    constexpr Zone kZones[] = { { "UT", 0 }, { "UTC", 0 }, { "GMT", 0 }, { "Z", 0 }, { "EST", -300 }, { "EDT", -240 },
        { "CST", -360 }, { "CDT", -300 }, { "MST", -420 }, { "MDT", -360 }, { "PST", -480 }, { "PDT", -420 } };
    for (auto const& zone : kZones) {
        if (equals_ci(word, zone.name))
            return zone.offset_minutes;
    }
    // "Z" has already matched above; the other single letters except J count as offset 0.
    if (word.size() == 1 && g_ascii_isalpha(word[0]) && g_ascii_tolower(word[0]) != 'j')
        return 0;
    return std::nullopt;
}

bool leap_year(int year)
{
    return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

int days_in_month(int year, int month)
{
    constexpr int kDaysIn[] = { 31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31 };
    // month must be 1 to 12. The check in read_rfc5322 tests that before calling here, which keeps
    // kDaysIn indexed in range.
    return month == 2 && leap_year(year) ? 29 : kDaysIn[month - 1];
}

// [day-of-week [","]] day month year hour ":" minute [":" second] [zone]
// Why a date is not read here: it has another form (GMime may read it), or it has this form
// with a part that cannot be read, whose date GMime would give wrong.
enum class Unread : std::uint8_t {
    OtherForm,
    Unreadable,
};

// Walks the tokens with one cursor. Any departure from the form gives OtherForm, so GMime may try
// it; only a numeric zone it cannot read gives Unreadable.
std::expected<DateTime, Unread> read_rfc5322(std::vector<Token> const& tokens)
{
    using Kind = Token::Kind;
    std::size_t at = 0;
    auto is = [&](Kind kind, std::string_view text = {}) {
        return at < tokens.size() && tokens[at].kind == kind && (text.empty() || tokens[at].text == text);
    };
    // The cursor moves only when the token is a number of that length, so a failed read leaves it
    // in place.
    auto number = [&](std::size_t min_digits, std::size_t max_digits) -> std::optional<int> {
        if (!is(Kind::Number) || tokens[at].text.size() < min_digits || tokens[at].text.size() > max_digits)
            return std::nullopt;
        return number_of(tokens[at++].text);
    };

    DateTime date;
    if (is(Kind::Word) && name_index(kDays, tokens[at].text) >= 0) {
        ++at;
        if (is(Kind::Mark, ","))
            ++at;
    }
    auto day = number(1, 2);
    // An ISO date such as "2025-04-01" fails here: its four-digit first number is no day.
    if (!day || !is(Kind::Word))
        return std::unexpected(Unread::OtherForm);
    int month = name_index(kMonths, tokens[at++].text);
    auto year = number(2, 4);
    if (month < 0 || !year)
        return std::unexpected(Unread::OtherForm);
    date.day = *day;
    date.month = month + 1;
    std::size_t year_digits = tokens[at - 1].text.size();
    // "97" gives 1997, "25" gives 2025, and the three digits "125" give 2025.
    date.year = year_digits == 2 ? *year + (*year < 50 ? 2000 : 1900) : year_digits == 3 ? *year + 1900 : *year;

    auto hour = number(1, 2);
    if (!hour || !is(Kind::Mark, ":"))
        return std::unexpected(Unread::OtherForm);
    ++at;
    auto minute = number(1, 2);
    if (!minute)
        return std::unexpected(Unread::OtherForm);
    date.hour = *hour;
    date.minute = *minute;
    if (is(Kind::Mark, ":")) {
        ++at;
        auto second = number(1, 2);
        if (!second)
            return std::unexpected(Unread::OtherForm);
        date.second = *second;
    }

    // The sign must touch its digits. With "+ 0200" neither zone branch takes the sign, so the
    // tokens left over give OtherForm.
    if ((is(Kind::Mark, "+") || is(Kind::Mark, "-")) && at + 1 < tokens.size() && tokens[at + 1].kind == Kind::Number
        && !tokens[at + 1].blank_before) {
        // "-600" lacks a digit of its hour, as Python's reading has it; other lengths are
        // not read at all, rather than read as UTC.
        std::size_t digits = tokens[at + 1].text.size();
        int sign = tokens[at].text == "-" ? -1 : 1;
        // Longer numbers are not converted, which avoids int overflow; the length check rejects
        // them anyway.
        int value = digits <= 4 ? number_of(tokens[at + 1].text) : 0;
        // "-600" gives 6 hours 0 minutes, that is -360; "+2460" fails with an hour of 24, and
        // "+12345" fails on its length.
        if ((digits != 3 && digits != 4) || value / 100 > 23 || value % 100 > 59)
            return std::unexpected(Unread::Unreadable);
        date.offset_minutes = sign * (value / 100 * 60 + value % 100);
        at += 2;
    } else if (is(Kind::Word)) {
        // An unknown zone name gives OtherForm, so GMime gets to try it. With no zone at all, the
        // offset stays 0.
        auto offset = named_zone(tokens[at].text);
        if (!offset)
            return std::unexpected(Unread::OtherForm);
        date.offset_minutes = *offset;
        ++at;
    }
    if (at != tokens.size())
        return std::unexpected(Unread::OtherForm);

    // 29 February 1900 fails, 1900 not being a leap year.
    if (date.month < 1 || date.month > 12 || date.day < 1 || date.day > days_in_month(date.year, date.month)
        || date.hour > 23 || date.minute > 59 || date.second > 60) // RFC 5322 3.3: 60 is a leap second
        return std::unexpected(Unread::OtherForm);
    return date;
}

// GMime's reading, when the hour and minute it found are written in the header.
std::optional<DateTime> read_by_gmime(std::string const& text)
{
    ensure_gmime();
    platform::CHandle<GDateTime, g_date_time_unref> parsed(g_mime_utils_header_decode_date(text.c_str()));
    if (!parsed)
        return std::nullopt;
    GDateTime* date = parsed.get();
    DateTime result { g_date_time_get_year(date), g_date_time_get_month(date), g_date_time_get_day_of_month(date),
        g_date_time_get_hour(date), g_date_time_get_minute(date), g_date_time_get_second(date),
        static_cast<int>(g_date_time_get_utc_offset(date) / G_TIME_SPAN_MINUTE) };
    std::string padded = fmt::format("{:02}:{:02}", result.hour, result.minute);
    std::string short_hour = fmt::format("{}:{:02}", result.hour, result.minute);
    // GMime gives midnight for a time it cannot read, so "00:00" must appear in the text for that
    // to be taken. "09:05" and "9:05" are both accepted.
    if (text.find(padded) == std::string::npos && text.find(short_hour) == std::string::npos)
        return std::nullopt;
    return result;
}

}

std::string date_text(std::string_view raw_value)
{
    std::string text = without_comments(raw_value);
    std::optional<DateTime> date;
    if (auto read = read_rfc5322(tokens_of(text)))
        date = *read;
    else if (read.error() == Unread::OtherForm)
        date = read_by_gmime(text);
    // The year format is four digits, so years outside 0-9999 give the empty text instead.
    if (!date || date->year < 0 || date->year > 9999)
        return {};
    std::string out = fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}", date->year, date->month, date->day, date->hour,
        date->minute, date->second);
    int minutes = date->offset_minutes;
    // A zero offset, from "+0000", "-0000", a zero-offset name or no zone, is written as "Z".
    if (minutes == 0)
        return out + "Z";
    char sign = minutes < 0 ? '-' : '+';
    if (minutes < 0)
        minutes = -minutes;
    // -360 gives "-06:00" and 330 gives "+05:30".
    return out + fmt::format("{}{:02}:{:02}", sign, minutes / 60, minutes % 60);
}

}
