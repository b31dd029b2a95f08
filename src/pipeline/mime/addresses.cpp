#include "pipeline/mime/addresses.hpp"

#include <gmime/gmime.h>

#include "pipeline/mime/init.hpp"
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

// The display name of an entry that has no address: comments and an empty "<>" go, quotes
// are opened, encoded words decoded, folding and runs of blanks become one blank.
std::string name_alone(std::string_view entry)
{
    std::string phrase;
    int comment_depth = 0;
    bool quoted = false;
    bool angle = false;
    for (std::size_t i = 0; i < entry.size(); ++i) {
        char c = entry[i];
        if (c == '\\' && (quoted || comment_depth > 0) && i + 1 < entry.size()) {
            if (comment_depth == 0)
                phrase += entry[i + 1];
            ++i;
        } else if (quoted) {
            if (c == '"')
                quoted = false;
            else
                phrase += c;
        } else if (comment_depth > 0) {
            comment_depth += c == '(' ? 1 : c == ')' ? -1 : 0;
        } else if (angle) {
            angle = c != '>';
        } else if (c == '"') {
            quoted = true;
        } else if (c == '(') {
            comment_depth = 1;
        } else if (c == '<') {
            angle = true;
        } else {
            phrase += c;
        }
    }
    GCharHandle decoded(g_mime_utils_header_decode_phrase(nullptr, phrase.c_str()));
    std::string name = to_valid_utf8(decoded ? decoded.get() : phrase.c_str());
    std::string collapsed;
    for (char c : name) {
        bool blank = c == ' ' || c == '\t' || c == '\r' || c == '\n';
        if (blank) {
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

bool has_angle_brackets(std::string_view entry)
{
    return entry.find('<') != std::string_view::npos;
}

}

std::vector<std::string_view> cut_address_entries(std::string_view raw_value)
{
    std::vector<std::string_view> entries;
    std::size_t start = 0;
    int comment_depth = 0;
    bool quoted = false;
    bool angle = false;
    bool in_group = false;
    auto cut = [&](std::size_t end) {
        std::string_view entry = raw_value.substr(start, end - start);
        if (!is_blank(entry))
            entries.push_back(entry);
        start = end + 1;
    };
    for (std::size_t i = 0; i < raw_value.size(); ++i) {
        char c = raw_value[i];
        if (c == '\\' && (quoted || comment_depth > 0)) {
            ++i;
        } else if (quoted) {
            quoted = c != '"';
        } else if (comment_depth > 0) {
            comment_depth += c == '(' ? 1 : c == ')' ? -1 : 0;
        } else if (angle) {
            angle = c != '>';
        } else if (c == '"') {
            quoted = true;
        } else if (c == '(') {
            comment_depth = 1;
        } else if (c == '<') {
            angle = true;
        } else if (c == ',') {
            cut(i);
        } else if (c == ':' && !in_group) {
            in_group = true; // the group's name is no entry
            start = i + 1;
        } else if (c == ';' && in_group) {
            cut(i);
            in_group = false;
        }
    }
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

// `by_gmime` is GMime's reading of all the raw values together. Where each top-level entry
// holds an "@" and GMime found exactly one address with "@" per entry, that reading is
// complete and is taken as it is (the common case, and one GMime parse less per entry).
std::vector<AddressEntry> recover_entries(std::vector<std::string> const& raw_values, std::vector<AddressEntry> by_gmime)
{
    std::vector<std::string_view> pieces;
    for (auto const& raw : raw_values) {
        for (std::string_view piece : cut_address_entries(raw))
            pieces.push_back(piece);
    }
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
        // name. Without angle brackets and without "@" it is a name.
        bool lone_word = piece_entries.size() == 1 && !has_angle_brackets(piece) && !has_at(piece_entries.front().address);
        if (lone_word)
            found.push_back(piece_entries.front());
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

std::vector<AddressEntry> read_address_entries(std::string_view raw_value)
{
    ensure_gmime();
    std::string text = c_text(raw_value);
    auto by_gmime = gmime_entries(text);
    return recover_entries({ std::move(text) }, std::move(by_gmime));
}

std::vector<AddressEntry> message_address_entries(GMimeMessage* message, AddressHeader header)
{
    char const* name = header == AddressHeader::From ? "From" : header == AddressHeader::To ? "To" : "Cc";
    GMimeAddressType type = header == AddressHeader::From ? GMIME_ADDRESS_TYPE_FROM
        : header == AddressHeader::To                     ? GMIME_ADDRESS_TYPE_TO
                                                          : GMIME_ADDRESS_TYPE_CC;
    std::vector<std::string> raw_values;
    GMimeHeaderList* headers = g_mime_object_get_header_list(GMIME_OBJECT(message)); // transfer none
    int count = g_mime_header_list_get_count(headers);
    for (int i = 0; i < count; ++i) {
        GMimeHeader* header_at = g_mime_header_list_get_header_at(headers, i); // transfer none
        char const* header_name = g_mime_header_get_name(header_at);
        char const* raw = g_mime_header_get_raw_value(header_at);
        if (header_name && raw && g_ascii_strcasecmp(header_name, name) == 0)
            raw_values.emplace_back(raw);
    }
    if (raw_values.empty())
        return {};
    // The message read these headers already, all of them into one list.
    std::vector<AddressEntry> by_gmime;
    if (InternetAddressList* list = g_mime_message_get_addresses(message, type)) // transfer none
        flatten(list, by_gmime);
    return recover_entries(raw_values, std::move(by_gmime));
}

}
