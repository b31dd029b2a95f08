// The MIME mapping and the HTML renderer on arbitrary bytes: never a crash, every text of a
// record valid UTF-8, in both address forms.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "pipeline/mime/html_text.hpp"
#include "pipeline/mime/message.hpp"
#include "platform/text.hpp"

namespace {

void check(std::string_view text)
{
    if (!platform::text::is_valid_utf8(text))
        std::abort();
}

void check(pipeline::RawEmail const& email)
{
    for (auto const* text : { &email.id, &email.from, &email.subject, &email.date, &email.body, &email.message_id })
        check(*text);
    for (auto const& text : email.to)
        check(text);
    for (auto const& text : email.cc)
        check(text);
}

}

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size)
{
    std::string_view bytes(reinterpret_cast<char const*>(data), size);
    if (auto message = pipeline::MimeMessage::parse(bytes)) {
        check(pipeline::raw_email_from_message(*message, pipeline::AddressForm::Display));
        check(pipeline::raw_email_from_message(*message, pipeline::AddressForm::Bare));
    }
    if (platform::text::is_valid_utf8(bytes))
        check(pipeline::html_to_text(bytes));
    return 0;
}
