// The strict JSON reader and the record readers on arbitrary bytes: never a crash, and
// whatever is accepted is written back as valid JSON that reads again.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "config.hpp"
#include "pipeline/email.hpp"
#include "platform/json.hpp"
#include "platform/json_writer.hpp"
#include "platform/text.hpp"

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size)
{
    std::string_view text(reinterpret_cast<char const*>(data), size);
    (void)app::config::parse_config(text);
    auto value = platform::json::parse_strict(text);
    if (!value)
        return 0;
    if (auto emails = pipeline::read_raw_emails(*value)) {
        auto written = platform::json::to_json_text(*emails);
        if (!platform::text::is_valid_utf8(written) || !platform::json::parse_strict(written))
            std::abort();
    }
    if (auto emails = pipeline::read_scrubbed_emails(*value)) {
        auto written = pipeline::serialize_scrubbed_emails(*emails);
        if (!platform::text::is_valid_utf8(written) || !platform::json::parse_strict(written))
            std::abort();
    }
    if (value->is_string()) {
        auto quoted = platform::json::quote(value->get<std::string>());
        if (!platform::json::parse_strict(quoted))
            std::abort();
    }
    return 0;
}
