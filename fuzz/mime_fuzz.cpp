// The MIME mapping and the HTML renderer on arbitrary bytes: never a crash, every text of a
// record valid UTF-8, in both address forms. Where the outline reader or the plain address
// reader gives an answer, it is GMime's answer.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "pipeline/mime/addresses.hpp"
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

void check_outline(std::string_view bytes, pipeline::AddressForm form)
{
    auto outlined = pipeline::raw_email_from_outline(bytes, form);
    if (!outlined)
        return;
    auto by_gmime = pipeline::raw_email_from_bytes(bytes, form);
    if (!by_gmime)
        std::abort();
    outlined->id = by_gmime->id;
    if (*outlined != *by_gmime)
        std::abort();
}

void check_plain_addresses(std::string_view raw)
{
    auto full = pipeline::read_address_entries(raw);
    if (auto with_names = pipeline::plain_address_entries(raw, true); with_names && *with_names != full)
        std::abort();
    if (auto bare = pipeline::plain_address_entries(raw, false)) {
        if (bare->size() != full.size())
            std::abort();
        for (std::size_t i = 0; i < full.size(); ++i) {
            if ((*bare)[i].address != full[i].address)
                std::abort();
        }
    }
}

}

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size)
{
    std::string_view bytes(reinterpret_cast<char const*>(data), size);
    if (auto message = pipeline::MimeMessage::parse(bytes)) {
        check(pipeline::raw_email_from_message(*message, pipeline::AddressForm::Display));
        check(pipeline::raw_email_from_message(*message, pipeline::AddressForm::Bare));
    }
    check_outline(bytes, pipeline::AddressForm::Display);
    check_outline(bytes, pipeline::AddressForm::Bare);
    if (size < 4096)
        check_plain_addresses(bytes);
    if (platform::text::is_valid_utf8(bytes))
        check(pipeline::html_to_text(bytes));
    return 0;
}
