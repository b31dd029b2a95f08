/*
 * Turns one message text into a RawEmail through GMime. The library is initialised once, the text
 * is parsed from memory, and then the first From address, the To and Cc lists, Subject, Message-ID
 * and a top-level text body are copied into strings. Every GMime object is released before
 * returning. Each record gets a new random UUID as its id.
 */
#include "pipeline/imap_mail.hpp"

#include <mutex>

#include <gmime/gmime.h>

#include "platform/random.hpp"

namespace pipeline {

namespace {

// FIXME: a stand-in until the shared MIME mapping exists; it reads the fields plainly.
void ensure_gmime()
{
    static std::once_flag once;
    // call_once runs g_mime_init a single time, even when parse is called from several threads.
    std::call_once(once, [] { g_mime_init(); });
}

// A null from GMime becomes an empty string.
std::string text_of(char const* value) { return value ? std::string(value) : std::string(); }

std::string display(InternetAddress* address)
{
    std::string name = text_of(internet_address_get_name(address));
    std::string mailbox;
    if (INTERNET_ADDRESS_IS_MAILBOX(address))
        mailbox = text_of(internet_address_mailbox_get_addr(INTERNET_ADDRESS_MAILBOX(address)));
    if (!name.empty() && !mailbox.empty())
        return name + " <" + mailbox + ">";
    return name.empty() ? mailbox : name;
}

std::vector<std::string> displays(InternetAddressList* list)
{
    std::vector<std::string> out;
    // An absent header list gives no entries.
    if (!list)
        return out;
    int count = internet_address_list_length(list);
    for (int i = 0; i < count; ++i)
        out.push_back(display(internet_address_list_get_address(list, i)));
    return out;
}

}

std::optional<RawEmail> MailParser::parse(std::string_view text)
{
    ensure_gmime();
    GMimeStream* stream = g_mime_stream_mem_new_with_buffer(text.data(), text.size());
    GMimeParser* parser = g_mime_parser_new_with_stream(stream);
    // The parser holds its own reference to the stream, so only the local one is dropped here.
    g_object_unref(stream);
    GMimeMessage* message = g_mime_parser_construct_message(parser, nullptr);
    g_object_unref(parser);
    if (!message)
        return std::nullopt;
    RawEmail email;
    email.id = platform::random::uuid_v4();
    auto from = displays(g_mime_message_get_from(message));
    email.from = from.empty() ? "" : from.front();
    email.to = displays(g_mime_message_get_to(message));
    email.cc = displays(g_mime_message_get_cc(message));
    email.subject = text_of(g_mime_message_get_subject(message));
    email.message_id = text_of(g_mime_message_get_message_id(message));
    // Only a body that is itself a text part is read; any other body leaves `body` empty.
    if (GMimeObject* body = g_mime_message_get_body(message); body && GMIME_IS_TEXT_PART(body)) {
        char* content = g_mime_text_part_get_text(GMIME_TEXT_PART(body));
        email.body = text_of(content);
        // The text is an allocated copy and must be freed with g_free.
        g_free(content);
    }
    g_object_unref(message);
    return email;
}

}
