// The sign-in listener's request parser on arbitrary bytes: never a crash, and every value it
// keeps is valid UTF-8 (they go into a form body and error texts).

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "pipeline/oauth/pkce.hpp"
#include "pipeline/oauth/callback.hpp"
#include "platform/text.hpp"

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size)
{
    std::string_view bytes(reinterpret_cast<char const*>(data), size);
    if (!platform::text::is_valid_utf8(pipeline::oauth::decode_utf8_lossy(bytes)))
        std::abort();
    if (!platform::text::is_valid_utf8(pipeline::oauth::decode_callback_value(bytes)))
        std::abort();
    auto values = pipeline::oauth::parse_callback_request(bytes);
    if (!values)
        return 0;
    for (auto const* value : { &values->code, &values->state, &values->error })
        if (*value && !platform::text::is_valid_utf8(**value))
            std::abort();
    (void)pipeline::oauth::check_callback(*values, "state");
    return 0;
}
