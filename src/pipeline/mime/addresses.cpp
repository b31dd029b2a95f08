#include "pipeline/mime/addresses.hpp"

#include <gmime/gmime.h>

#include <optional>

#include "pipeline/mime/encoded_words.hpp"
#include "pipeline/mime/headers.hpp"
#include "pipeline/mime/init.hpp"
#include "pipeline/mime/structured_scan.hpp"
#include "platform/handles.hpp"
#include "platform/text.hpp"

namespace pipeline {

namespace {

using platform::text::to_valid_utf8;

void unref_list(InternetAddressList* list) { g_object_unref(list); }
using AddressListHandle = platform::CHandle<InternetAddressList, unref_list>;
using GCharHandle = platform::CHandle<char, g_free>;

std::string text_of(char const* text)
{
    return text ? to_valid_utf8(text) : std::string();
}

void flatten(InternetAddressList* list, std::vector<AddressEntry>& entries)
{
    int count = internet_address_list_length(list);
    for (int i = 0; i < count; ++i) {
        InternetAddress* address = internet_address_list_get_address(list, i); // transfer none
        if (INTERNET_ADDRESS_IS_GROUP(address)) {
            flatten(internet_address_group_get_members(INTERNET_ADDRESS_GROUP(address)), entries);
        } else if (INTERNET_ADDRESS_IS_MAILBOX(address)) {
            entries.push_back({ text_of(internet_address_get_name(address)),
                text_of(internet_address_mailbox_get_addr(INTERNET_ADDRESS_MAILBOX(address))) });
        }
    }
}

std::vector<AddressEntry> gmime_entries(std::string const& text)
{
    std::vector<AddressEntry> entries;
    AddressListHandle list(internet_address_list_parse(nullptr, text.c_str()));
    if (list)
        flatten(list.get(), entries);
    return entries;
}

bool is_blank(std::string_view text)
{
    for (char c : text) {
        if (c != ' ' && c != '\t' && c != '\r' && c != '\n')
            return false;
    }
    return true;
}

bool is_blank_byte(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// The display name of an entry that has no address: comments and an empty "<>" go, quotes
// are opened, encoded words decoded, folding and runs of blanks become one blank.
std::string name_alone(std::string_view entry)
{
    std::string phrase;
    scan_structured(entry, [&](std::size_t at, Lexical state) {
        if (state == Lexical::Plain || state == Lexical::Quoted)
            phrase += entry[at];
    });
    GCharHandle decoded(g_mime_utils_header_decode_phrase(nullptr, phrase.c_str()));
    std::string name = to_valid_utf8(decoded ? decoded.get() : phrase.c_str());
    std::string collapsed;
    for (char c : name) {
        if (is_blank_byte(c)) {
            if (!collapsed.empty() && collapsed.back() != ' ')
                collapsed += ' ';
        } else {
            collapsed += c;
        }
    }
    if (!collapsed.empty() && collapsed.back() == ' ')
        collapsed.pop_back();
    return collapsed;
}

// "Big Bug bb@bug.com": a name and an address without angle brackets, which GMime reads as
// nothing. The address is the last plain word, when it holds an "@" and only blanks and
// comments follow it; the words before it are the name.
std::optional<AddressEntry> name_and_bare_address(std::string_view entry)
{
    std::size_t word_start = std::string_view::npos;
    std::size_t word_end = 0;
    bool in_word = false;
    bool other_after = false; // something but blanks and comments after the last plain word
    scan_structured(entry, [&](std::size_t at, Lexical state) {
        bool plain_content = state == Lexical::Plain && !is_blank_byte(entry[at]);
        if (plain_content) {
            if (!in_word)
                word_start = at;
            in_word = true;
            word_end = at + 1;
            other_after = false;
            return;
        }
        in_word = false;
        char c = entry[at];
        if (state == Lexical::Quoted || state == Lexical::Angle || (state == Lexical::Delimiter && (c == '"' || c == '<' || c == '>')))
            other_after = true;
    });
    if (word_start == std::string_view::npos || other_after)
        return std::nullopt;
    std::string_view address = entry.substr(word_start, word_end - word_start);
    if (address.find('@') == std::string_view::npos || address.front() == '@' || address.back() == '@')
        return std::nullopt;
    return AddressEntry { name_alone(entry.substr(0, word_start)), to_valid_utf8(address) };
}

// RFC 5322 atext.
bool is_atext(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')
        || std::string_view("!#$%&'*+-/=?^_`{|}~").find(c) != std::string_view::npos;
}

// An entry that is one dot-atom and comments: a local part written alone. An encoded word
// ("=?utf-8?q?J=C3=B6rg?=") is a name, though its bytes are atext too.
bool is_local_part_alone(std::string_view entry)
{
    std::string word;
    bool other = false;
    bool after_word = false;
    scan_structured(entry, [&](std::size_t at, Lexical state) {
        char c = entry[at];
        if (state == Lexical::Plain && !is_blank_byte(c)) {
            if (after_word || !(is_atext(c) || c == '.'))
                other = true;
            word += c;
        } else if (state == Lexical::Plain) {
            after_word = !word.empty();
        } else if (state != Lexical::Comment && !(state == Lexical::Delimiter && (c == '(' || c == ')' || c == '\\'))) {
            other = true; // a quoted string or angle brackets
        }
    });
    if (other || word.empty() || word.front() == '.' || word.back() == '.' || word.find("..") != std::string::npos)
        return false;
    return !(word.starts_with("=?") && word.ends_with("?="));
}

bool has_angle_brackets(std::string_view entry)
{
    return entry.find('<') != std::string_view::npos;
}

}

std::vector<std::string_view> cut_address_entries(std::string_view raw_value)
{
    std::vector<std::string_view> entries;
    std::size_t start = 0;
    bool in_group = false;
    auto cut = [&](std::size_t end) {
        std::string_view entry = raw_value.substr(start, end - start);
        if (!is_blank(entry))
            entries.push_back(entry);
        start = end + 1;
    };
    scan_structured(raw_value, [&](std::size_t at, Lexical state) {
        if (state != Lexical::Plain)
            return;
        char c = raw_value[at];
        if (c == ',') {
            cut(at);
        } else if (c == ':' && !in_group) {
            in_group = true; // the group's name is no entry
            start = at + 1;
        } else if (c == ';' && in_group) {
            cut(at);
            in_group = false;
        }
    });
    if (start < raw_value.size())
        cut(raw_value.size());
    return entries;
}

namespace {

bool has_at(std::string_view text)
{
    return text.find('@') != std::string_view::npos;
}

// A NUL would end the C text early: the part GMime sees.
std::string c_text(std::string_view raw_value)
{
    std::string text(raw_value);
    text.resize(std::char_traits<char>::length(text.c_str()));
    return text;
}

// `by_gmime` is GMime's reading of the whole value. Where each top-level entry holds an "@"
// and GMime found exactly one address with "@" per entry, that reading is complete and is
// taken as it is (the common case, and one GMime parse less per entry).
std::vector<AddressEntry> recover_entries(std::string_view raw_value, std::vector<AddressEntry> by_gmime)
{
    std::vector<std::string_view> pieces = cut_address_entries(raw_value);
    bool complete = pieces.size() == by_gmime.size();
    for (std::size_t i = 0; complete && i < pieces.size(); ++i)
        complete = has_at(pieces[i]) && has_at(by_gmime[i].address);
    if (complete)
        return by_gmime;

    std::vector<AddressEntry> entries;
    std::vector<AddressEntry> found; // what GMime gave for the entries one by one
    for (std::string_view piece : pieces) {
        auto piece_entries = gmime_entries(std::string(piece));
        // GMime takes a lone word for an address without domain: an encoded-word, a quoted
        // name. Without angle brackets and without "@" it is a name, but for a local part
        // alone ("MAILER-DAEMON", "root"), which is how local mail writes an address.
        bool lone_word = piece_entries.size() == 1 && !has_angle_brackets(piece) && !has_at(piece_entries.front().address);
        if (lone_word)
            found.push_back(piece_entries.front());
        if (lone_word && is_local_part_alone(piece)) {
            entries.push_back(std::move(piece_entries.front()));
            continue;
        }
        if (piece_entries.empty() && !has_angle_brackets(piece)) {
            if (auto entry = name_and_bare_address(piece)) {
                entries.push_back(std::move(*entry));
                continue;
            }
        }
        if (piece_entries.empty() || lone_word) {
            AddressEntry entry { name_alone(piece), {} };
            if (!entry.name.empty() || has_angle_brackets(piece))
                entries.push_back(std::move(entry));
            continue;
        }
        for (auto& entry : piece_entries) {
            found.push_back(entry);
            entries.push_back(std::move(entry));
        }
    }
    if (found != by_gmime)
        return by_gmime; // GMime read several entries as one: its reading stands
    return entries;
}

}

namespace {

bool is_domain_byte(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
}

class PlainAddressReader {
public:
    PlainAddressReader(std::string_view text, bool names)
        : m_text(text)
        , m_names(names)
    {
    }

    std::optional<std::vector<AddressEntry>> read()
    {
        std::vector<AddressEntry> entries;
        skip_space();
        if (at_end())
            return entries;
        for (;;) {
            if (!item(entries))
                return std::nullopt;
            skip_space();
            if (at_end())
                return entries;
            if (!take(','))
                return std::nullopt;
            skip_space();
        }
    }

private:
    bool at_end() const { return m_at >= m_text.size(); }
    char peek() const { return m_at < m_text.size() ? m_text[m_at] : '\0'; }

    bool take(char c)
    {
        if (peek() != c || at_end())
            return false;
        ++m_at;
        return true;
    }

    void skip_space()
    {
        while (!at_end() && is_blank_byte(m_text[m_at]))
            ++m_at;
    }

    std::string_view atom()
    {
        std::size_t start = m_at;
        while (!at_end() && is_atext(m_text[m_at]))
            ++m_at;
        return m_text.substr(start, m_at - start);
    }

    // local@domain: dot-atoms, an ASCII domain of letter, digit and hyphen labels.
    std::optional<std::string_view> address()
    {
        std::size_t start = m_at;
        do {
            if (atom().empty())
                return std::nullopt;
        } while (take('.'));
        if (!take('@'))
            return std::nullopt;
        do {
            std::size_t label = m_at;
            while (!at_end() && is_domain_byte(m_text[m_at]))
                ++m_at;
            std::string_view text = m_text.substr(label, m_at - label);
            if (text.empty() || text.front() == '-' || text.back() == '-')
                return std::nullopt;
            if (text.size() >= 4 && g_ascii_strncasecmp(text.data(), "xn--", 4) == 0)
                return std::nullopt;
        } while (take('.'));
        return m_text.substr(start, m_at - start);
    }

    // A display name: one quoted string, or atoms with one blank between them. Nothing for
    // anything else (also when there is no name).
    std::optional<std::string> name()
    {
        if (take('"')) {
            std::size_t start = m_at;
            while (!at_end() && m_text[m_at] != '"') {
                auto byte = static_cast<unsigned char>(m_text[m_at]);
                if (byte < 0x20 || byte > 0x7E || byte == '\\')
                    return std::nullopt;
                ++m_at;
            }
            if (!take('"'))
                return std::nullopt;
            std::string_view inside = m_text.substr(start, m_at - start - 1);
            if (inside.empty() || is_blank(inside) || inside.front() == ' ' || inside.back() == ' '
                || inside.find("  ") != std::string_view::npos || inside.find("=?") != std::string_view::npos)
                return std::nullopt;
            return std::string(inside);
        }
        std::size_t start = m_at;
        while (true) {
            if (atom().empty())
                return std::nullopt;
            if (peek() != ' ')
                break;
            std::size_t after = m_at + 1;
            if (after >= m_text.size() || !is_atext(m_text[after]))
                break;
            m_at = after;
        }
        std::string_view words = m_text.substr(start, m_at - start);
        if (m_names && words.find("=?") != std::string_view::npos)
            return std::nullopt;
        return std::string(words);
    }

    // A mailbox, or a group of mailboxes (its members in its place).
    bool item(std::vector<AddressEntry>& entries)
    {
        std::size_t start = m_at;
        if (auto bare = address(); bare && (at_end() || is_blank_byte(peek()) || peek() == ',')) {
            entries.push_back({ {}, std::string(*bare) });
            return true;
        }
        m_at = start;
        std::string display;
        if (peek() != '<') {
            auto read = name();
            if (!read)
                return false;
            display = std::move(*read);
            skip_space();
            if (take(':'))
                return group(entries);
        }
        if (!take('<'))
            return false;
        auto inner = address();
        if (!inner || !take('>'))
            return false;
        entries.push_back({ m_names ? std::move(display) : std::string(), std::string(*inner) });
        return true;
    }

    bool group(std::vector<AddressEntry>& entries)
    {
        skip_space();
        if (take(';'))
            return true;
        for (;;) {
            std::size_t start = m_at;
            auto bare = address();
            if (bare) {
                entries.push_back({ {}, std::string(*bare) });
            } else {
                m_at = start;
                std::string display;
                if (peek() != '<') {
                    auto read = name();
                    if (!read)
                        return false;
                    display = std::move(*read);
                    skip_space();
                }
                auto inner = take('<') ? address() : std::nullopt;
                if (!inner || !take('>'))
                    return false;
                entries.push_back({ m_names ? std::move(display) : std::string(), std::string(*inner) });
            }
            skip_space();
            if (take(';'))
                return true;
            if (!take(','))
                return false;
            skip_space();
        }
    }

    std::string_view m_text;
    bool m_names;
    std::size_t m_at = 0;
};

}

std::optional<std::vector<AddressEntry>> plain_address_entries(std::string_view raw_value, bool names)
{
    return PlainAddressReader(raw_value, names).read();
}

std::vector<AddressEntry> read_address_entries(std::string_view raw_value)
{
    ensure_gmime();
    std::string text = header_text_for_gmime(c_text(raw_value));
    auto by_gmime = gmime_entries(text);
    return recover_entries(text, std::move(by_gmime));
}

std::vector<AddressEntry> message_address_entries(GMimeMessage* message, AddressHeader header)
{
    char const* name = header == AddressHeader::From ? "From" : header == AddressHeader::To ? "To" : "Cc";
    RawHeader raw = first_raw_header(message, name);
    if (!raw.value)
        return {};
    std::string text = c_text(raw.value);
    std::string prepared = header_text_for_gmime(text);
    if (raw.repeated || prepared != text)
        return read_address_entries(prepared);
    // The message read this header already; its reading saves a parse.
    std::vector<AddressEntry> by_gmime;
    GMimeAddressType type = header == AddressHeader::From ? GMIME_ADDRESS_TYPE_FROM
        : header == AddressHeader::To                     ? GMIME_ADDRESS_TYPE_TO
                                                          : GMIME_ADDRESS_TYPE_CC;
    if (InternetAddressList* list = g_mime_message_get_addresses(message, type)) // transfer none
        flatten(list, by_gmime);
    return recover_entries(prepared, std::move(by_gmime));
}

}
