#include "pipeline/mime/message.hpp"

#include <gmime/gmime.h>

#include <algorithm>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "pipeline/mime/html_text.hpp"
#include "pipeline/mime/addresses.hpp"
#include "pipeline/mime/charset.hpp"
#include "pipeline/mime/date.hpp"
#include "pipeline/mime/encoded_words.hpp"
#include "pipeline/mime/flowed.hpp"
#include "pipeline/mime/headers.hpp"
#include "pipeline/mime/init.hpp"
#include "pipeline/mime/line_stream.hpp"
#include "pipeline/mime/outline.hpp"
#include "platform/handles.hpp"
#include "platform/random.hpp"
#include "platform/text.hpp"

namespace pipeline {

namespace {

using platform::text::to_valid_utf8;

void unref(gpointer object) { g_object_unref(object); }
template<class T>
using GObjectHandle = platform::CHandle<T, unref>;

}

void ensure_gmime()
{
    // A function-local static: initialised exactly once, the first caller's thread waits for it.
    [[maybe_unused]] static bool const initialised = [] {
        g_mime_init();
        return true;
    }();
}

struct MimeMessage::Impl {
    GObjectHandle<GMimeMessage> message;
};

MimeMessage::MimeMessage(std::unique_ptr<Impl> impl)
    : m_impl(std::move(impl))
{
}

MimeMessage::~MimeMessage() = default;
MimeMessage::MimeMessage(MimeMessage&&) noexcept = default;
MimeMessage& MimeMessage::operator=(MimeMessage&&) noexcept = default;

std::optional<MimeMessage> MimeMessage::parse(std::string_view bytes)
{
    ensure_gmime();
    std::string without_repeats;
    bytes = without_repeated_content_headers(bytes, without_repeats);
    if (bytes.size() > G_MAXUINT)
        return std::nullopt; // GMime's memory streams hold at most 4 GiB
    // The stream owns a copy of the bytes; the message's parts refer to that copy.
    GByteArray* copy = g_byte_array_sized_new(static_cast<guint>(bytes.size()));
    g_byte_array_append(copy, reinterpret_cast<guint8 const*>(bytes.data()), static_cast<guint>(bytes.size()));
    GObjectHandle<GMimeStream> stream(line_stream_new(copy));
    g_mime_stream_mem_set_owner(GMIME_STREAM_MEM(stream.get()), TRUE);
    GObjectHandle<GMimeParser> parser(g_mime_parser_new_with_stream(stream.get()));
    GMimeMessage* message = g_mime_parser_construct_message(parser.get(), nullptr);
    if (!message)
        return std::nullopt;
    auto impl = std::make_unique<MimeMessage::Impl>();
    impl->message.reset(message);
    return MimeMessage(std::move(impl));
}

namespace {

std::string display_text(AddressEntry const& entry)
{
    if (!entry.name.empty() && !entry.address.empty())
        return fmt::format("{} <{}>", entry.name, entry.address);
    return entry.address.empty() ? entry.name : entry.address;
}

std::vector<std::string> address_texts(std::vector<AddressEntry> const& entries, AddressForm form)
{
    std::vector<std::string> texts;
    texts.reserve(entries.size());
    for (auto const& entry : entries) {
        if (form == AddressForm::Display)
            texts.push_back(display_text(entry));
        else if (!entry.address.empty())
            texts.push_back(entry.address);
    }
    return texts;
}

std::string first_address_text(std::vector<AddressEntry> const& entries, AddressForm form)
{
    if (entries.empty())
        return {};
    return form == AddressForm::Display ? display_text(entries.front()) : entries.front().address;
}

bool is_attachment(GMimeObject* part)
{
    GMimeContentDisposition* disposition = g_mime_object_get_content_disposition(part); // transfer none
    return disposition && g_mime_content_disposition_is_attachment(disposition);
}

// The first text/plain part that is not an attachment (one whose Content-Type cannot be read
// counts as text/plain), else the first such text/html part;
// attached messages are not looked into. Depth-first, with a stack of our own: a message may
// nest multiparts deeply.
struct BodyParts {
    GMimePart* text = nullptr;
    GMimePart* html = nullptr;
};

BodyParts find_body_parts(GMimeMessage* message)
{
    BodyParts found;
    std::vector<GMimeObject*> stack;
    if (GMimeObject* root = g_mime_message_get_mime_part(message)) // transfer none
        stack.push_back(root);
    while (!stack.empty()) {
        GMimeObject* object = stack.back();
        stack.pop_back();
        if (GMIME_IS_MULTIPART(object)) {
            auto* multipart = GMIME_MULTIPART(object);
            for (int i = g_mime_multipart_get_count(multipart) - 1; i >= 0; --i) {
                if (GMimeObject* child = g_mime_multipart_get_part(multipart, i))
                    stack.push_back(child);
            }
            continue;
        }
        if (!GMIME_IS_PART(object) || is_attachment(object))
            continue;
        GMimeContentType* type = g_mime_object_get_content_type(object); // transfer none
        bool text = GMIME_IS_TEXT_PART(object);
        if ((text && g_mime_content_type_is_type(type, "text", "plain")) || unreadable_type_charset(object)) {
            found.text = GMIME_PART(object);
            return found;
        }
        if (text && !found.html && g_mime_content_type_is_type(type, "text", "html"))
            found.html = GMIME_PART(object);
    }
    return found;
}

// Buffers reused from message to message.
struct Scratch {
    std::string encoded;
    std::string trimmed;
    std::string decoded;
};

// RFC 2045 6.7 (3): blanks at the end of a quoted-printable line were added in transport and
// are deleted before decoding, so "=" before them is still a soft line break.
std::string_view without_trailing_blanks(std::string_view bytes, std::string& out)
{
    out.clear();
    out.reserve(bytes.size());
    std::size_t line_start = 0;
    while (line_start < bytes.size()) {
        std::size_t newline = bytes.find('\n', line_start);
        std::size_t end = newline == std::string_view::npos ? bytes.size() : newline;
        std::size_t content_end = end > line_start && bytes[end - 1] == '\r' ? end - 1 : end;
        std::size_t kept = content_end;
        while (kept > line_start && (bytes[kept - 1] == ' ' || bytes[kept - 1] == '\t'))
            --kept;
        out.append(bytes.substr(line_start, kept - line_start));
        out.append(bytes.substr(content_end, (newline == std::string_view::npos ? end : end + 1) - content_end));
        line_start = newline == std::string_view::npos ? bytes.size() : newline + 1;
    }
    return out;
}

// GMime's base64 decoder keeps the sextets of a final group without padding; RFC 4648 3.2
// decodes two or three of them to one or two bytes ("NQ" is "5").
void append_unpadded_tail(GMimeEncoding const& state, std::string& out)
{
    unsigned bits = state.save;
    if (state.state == 2) {
        out += static_cast<char>((bits >> 4) & 0xFF);
    } else if (state.state == 3) {
        out += static_cast<char>((bits >> 10) & 0xFF);
        out += static_cast<char>((bits >> 2) & 0xFF);
    }
}

// How a text part's decoded text is read.
struct TextForm {
    std::string_view charset; // empty: none given
    Flowed flowed = Flowed::No;
};

// Content with its transfer encoding undone, converted from its charset, unflowed.
std::string decoded_text(std::string_view bytes, GMimeContentEncoding encoding, TextForm form, Scratch& scratch)
{
    if (encoding == GMIME_CONTENT_ENCODING_QUOTEDPRINTABLE)
        bytes = without_trailing_blanks(bytes, scratch.trimmed);
    if (encoding == GMIME_CONTENT_ENCODING_BASE64 || encoding == GMIME_CONTENT_ENCODING_QUOTEDPRINTABLE
        || encoding == GMIME_CONTENT_ENCODING_UUENCODE) {
        GMimeEncoding state;
        g_mime_encoding_init_decode(&state, encoding);
        scratch.decoded.resize(g_mime_encoding_outlen(&state, bytes.size()));
        std::size_t length = g_mime_encoding_flush(&state, bytes.data(), bytes.size(), scratch.decoded.data());
        scratch.decoded.resize(std::min(length, scratch.decoded.size()));
        if (encoding == GMIME_CONTENT_ENCODING_BASE64)
            append_unpadded_tail(state, scratch.decoded);
        bytes = scratch.decoded;
    }
    std::string text = decode_charset(bytes, form.charset);
    return form.flowed == Flowed::No ? text : unflowed(text, form.flowed);
}

std::string_view parameter_or_empty(GMimeContentType* type, char const* name)
{
    char const* value = g_mime_content_type_get_parameter(type, name);
    return value ? std::string_view(value) : std::string_view();
}

// The part's content with its transfer encoding undone, converted from its charset.
std::string part_text(GMimePart* part, Scratch& scratch)
{
    GMimeDataWrapper* content = g_mime_part_get_content(part); // transfer none
    GMimeStream* source = content ? g_mime_data_wrapper_get_stream(content) : nullptr; // transfer none
    if (!source)
        return {};
    if (g_mime_stream_reset(source) < 0)
        return {};
    // Read into the reused buffer without clearing it first: the read overwrites it.
    std::size_t filled = 0;
    for (bool more = true; more;) {
        gint64 length = g_mime_stream_length(source);
        std::size_t want = std::max<std::size_t>(filled + 4096, length > 0 ? static_cast<std::size_t>(length) + 1 : 0);
        scratch.encoded.resize_and_overwrite(want, [&](char* data, std::size_t size) {
            while (filled < size) {
                ssize_t got = g_mime_stream_read(source, data + filled, size - filled);
                if (got <= 0) {
                    more = false;
                    break;
                }
                filled += static_cast<std::size_t>(got);
            }
            return filled;
        });
    }
    GMimeObject* object = GMIME_OBJECT(part);
    char const* charset = g_mime_object_get_content_type_parameter(object, "charset");
    std::optional<std::string> unreadable = charset ? std::nullopt : unreadable_type_charset(object);
    TextForm form { charset ? std::string_view(charset) : unreadable ? std::string_view(*unreadable) : std::string_view() };
    GMimeContentType* type = g_mime_object_get_content_type(object); // transfer none
    if (type && g_mime_content_type_is_type(type, "text", "plain"))
        form.flowed = flowed_form(parameter_or_empty(type, "format"), parameter_or_empty(type, "delsp"));
    return decoded_text(scratch.encoded, g_mime_data_wrapper_get_encoding(content), form, scratch);
}

std::string body_text(GMimeMessage* message, Scratch& scratch)
{
    BodyParts parts = find_body_parts(message);
    if (parts.text)
        return part_text(parts.text, scratch);
    if (parts.html)
        return to_valid_utf8(html_to_text(part_text(parts.html, scratch)));
    return {};
}

RawEmail map_message(GMimeMessage* message, AddressForm form, Scratch& scratch)
{
    RawEmail email;
    email.id = platform::random::uuid_v4();
    email.from = first_address_text(message_address_entries(message, AddressHeader::From), form);
    email.to = address_texts(message_address_entries(message, AddressHeader::To), form);
    email.cc = address_texts(message_address_entries(message, AddressHeader::Cc), form);
    if (char const* subject = first_raw_header(message, "Subject").value)
        email.subject = unstructured_text(subject);
    if (char const* date = first_raw_header(message, "Date").value)
        email.date = date_text(date);
    email.body = body_text(message, scratch);
    if (char const* message_id = first_raw_header(message, "Message-ID").value)
        email.message_id = message_id_text(message_id);
    return email;
}

// The record from an outline: the same readers of the raw header values, and the same decoding.
// Nothing when an address header is not of the plain form: GMime's reading of such a header
// within a message can differ from its reading of the header alone, so the message goes to GMime.
std::optional<RawEmail> map_outline(MessageOutline const& outline, AddressForm form, Scratch& scratch)
{
    std::optional<std::vector<AddressEntry>> from, to, cc;
    for (auto [header, entries] : { std::pair { &outline.from, &from }, { &outline.to, &to }, { &outline.cc, &cc } }) {
        *entries = header->present ? plain_address_entries(header->raw, form == AddressForm::Display)
                                   : std::vector<AddressEntry>();
        if (!*entries)
            return std::nullopt;
    }
    RawEmail email;
    email.id = platform::random::uuid_v4();
    email.from = first_address_text(*from, form);
    email.to = address_texts(*to, form);
    email.cc = address_texts(*cc, form);
    if (outline.subject.present)
        email.subject = unstructured_text(outline.subject.raw);
    if (outline.date.present)
        email.date = date_text(outline.date.raw);
    if (auto const& body = outline.body) {
        GMimeContentEncoding encoding = body->encoding == TransferEncoding::Base64 ? GMIME_CONTENT_ENCODING_BASE64
            : body->encoding == TransferEncoding::QuotedPrintable               ? GMIME_CONTENT_ENCODING_QUOTEDPRINTABLE
                                                                                : GMIME_CONTENT_ENCODING_DEFAULT;
        TextForm text_form { body->charset, body->html ? Flowed::No : flowed_form(body->format, body->delsp) };
        std::string text = decoded_text(body->content, encoding, text_form, scratch);
        email.body = body->html ? to_valid_utf8(html_to_text(text)) : std::move(text);
    }
    if (outline.message_id.present)
        email.message_id = message_id_text(outline.message_id.raw);
    return email;
}

}

std::optional<RawEmail> raw_email_from_outline(std::string_view bytes, AddressForm form)
{
    auto outline = outline_common_message(bytes);
    if (!outline)
        return std::nullopt;
    Scratch scratch;
    return map_outline(*outline, form, scratch);
}

RawEmail raw_email_from_message(MimeMessage const& message, AddressForm form)
{
    Scratch scratch;
    return map_message(message.impl().message.get(), form, scratch);
}

// Buffers larger than this are not kept for the next message: one large message (an IMAP
// fetch of big attachments) would otherwise hold its copy until the parser goes.
constexpr std::size_t kKeptInputBytes = std::size_t { 8 } << 20;

struct MimeParser::State {
    GObjectHandle<GMimeParser> parser;
    // The input buffer, kept and refilled for each message: one allocation for a whole file.
    platform::CHandle<GByteArray, g_byte_array_unref> input;
    GObjectHandle<GMimeStream> input_stream; // over `input`, which it does not own
    Scratch scratch;
    std::string without_repeats;

    void new_input(GByteArray* array)
    {
        input_stream.reset();
        input.reset(array);
        input_stream.reset(line_stream_new(input.get()));
    }

    // A stream over a copy of `bytes`: the kept buffer refilled, or for a large message a copy
    // of its exact size (a byte array grows to the next power of two), dropped after it.
    void fill_input(std::string_view bytes)
    {
        if (bytes.size() > kKeptInputBytes) {
            auto* copy = static_cast<guint8*>(g_memdup2(bytes.data(), bytes.size()));
            new_input(g_byte_array_new_take(copy, bytes.size()));
            return;
        }
        g_byte_array_set_size(input.get(), 0);
        g_byte_array_append(input.get(), reinterpret_cast<guint8 const*>(bytes.data()), static_cast<guint>(bytes.size()));
        g_mime_stream_reset(input_stream.get());
    }

    void drop_large_scratch()
    {
        for (std::string* buffer : { &scratch.encoded, &scratch.trimmed, &scratch.decoded, &without_repeats })
            if (buffer->capacity() > kKeptInputBytes)
                std::string().swap(*buffer);
    }
};

MimeParser::MimeParser()
    : m_state(std::make_unique<State>())
{
    ensure_gmime();
    m_state->parser.reset(g_mime_parser_new());
    m_state->new_input(g_byte_array_new());
}

MimeParser::~MimeParser() = default;

std::optional<RawEmail> MimeParser::map(std::string_view bytes, AddressForm form)
{
    if (auto outline = outline_common_message(bytes)) {
        if (auto email = map_outline(*outline, form, m_state->scratch)) {
            m_state->drop_large_scratch();
            return email;
        }
    }
    bytes = without_repeated_content_headers(bytes, m_state->without_repeats);
    if (bytes.size() > G_MAXUINT)
        return std::nullopt; // GMime's memory streams hold at most 4 GiB
    m_state->fill_input(bytes);
    g_mime_parser_init_with_stream(m_state->parser.get(), m_state->input_stream.get());
    // The message's parts refer to `input`: it is mapped and dropped before the next refill.
    std::optional<RawEmail> email;
    if (GObjectHandle<GMimeMessage> message { g_mime_parser_construct_message(m_state->parser.get(), nullptr) })
        email = map_message(message.get(), form, m_state->scratch);
    if (bytes.size() > kKeptInputBytes) {
        // The parser refers to the stream until it is given the next one.
        m_state->parser.reset(g_mime_parser_new());
        m_state->new_input(g_byte_array_new());
    }
    m_state->drop_large_scratch();
    return email;
}

std::optional<RawEmail> raw_email_from_bytes(std::string_view bytes, AddressForm form)
{
    auto message = MimeMessage::parse(bytes);
    if (!message)
        return std::nullopt;
    return raw_email_from_message(*message, form);
}

}
