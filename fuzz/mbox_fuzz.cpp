// mbox cutting and import on arbitrary bytes: never a crash, message texts that end in "\n",
// at most one record per text, records whose texts are valid UTF-8 (bare addresses never empty).

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "pipeline/mbox.hpp"
#include "platform/text.hpp"

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size)
{
    std::string_view bytes(reinterpret_cast<char const*>(data), size);
    auto texts = pipeline::split_mbox(bytes);
    for (auto const& text : texts) {
        if (text.empty() || text.back() != '\n')
            std::abort();
    }
    auto emails = pipeline::parse_mbox(bytes);
    if (emails.size() > texts.size())
        std::abort();
    for (auto const& email : emails) {
        if (!platform::text::is_valid_utf8(email.from) || !platform::text::is_valid_utf8(email.subject)
            || !platform::text::is_valid_utf8(email.body) || !platform::text::is_valid_utf8(email.date)
            || !platform::text::is_valid_utf8(email.message_id))
            std::abort();
        for (auto const& text : email.to)
            if (!platform::text::is_valid_utf8(text) || text.empty())
                std::abort();
        for (auto const& text : email.cc)
            if (!platform::text::is_valid_utf8(text) || text.empty())
                std::abort();
    }
    return 0;
}
