// What the page hands the shell, on arbitrary bytes: invoke messages, request paths, base64
// file data and glob patterns; the arguments of a message also go to the path facility and,
// with a scope that allows nothing, to the file-system facility. Never a crash; a lookup
// always falls back to the page; a message that is read yields an envelope that reads again
// as JSON, and so does every facility answer.

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include <brotli/encode.h>

#include "platform/json.hpp"
#include "platform/shell/assets.hpp"
#include "platform/shell/bridge.hpp"
#include "platform/base64.hpp"
#include "platform/shell/facilities.hpp"
#include "platform/shell/fs_facility.hpp"
#include "platform/shell/path_facility.hpp"
#include "platform/shell/permissions.hpp"

namespace {

struct Table {
    Table()
    {
        static constexpr std::string_view kPage = "<!doctype html>";
        std::size_t size = sizeof(m_page);
        if (!BrotliEncoderCompress(1, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_TEXT, kPage.size(),
                reinterpret_cast<std::uint8_t const*>(kPage.data()), &size, m_page.data()))
            std::abort();
        table.entries.push_back({ "/index.html", std::span<std::uint8_t const>(m_page.data(), size) });
        table.entries.push_back({ "/assets/broken.js", std::span<std::uint8_t const>(m_page.data(), size / 2) });
    }
    std::array<std::uint8_t, 256> m_page {};
    platform::shell::AssetTable table;
};

}

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size)
{
    static Table const fixture;
    std::string_view text(reinterpret_cast<char const*>(data), size);

    if (auto message = platform::shell::parse_invoke_message(text)) {
        auto reply = platform::shell::envelope({ false, message->name });
        if (!platform::json::parse_strict(reply))
            std::abort();
        static platform::shell::FsScope nothing({}, {}, platform::shell::FolderVariables {});
        static platform::shell::Resources resources;
        std::string_view const command = std::string_view(message->name).substr(0, 32);
        for (auto answer : { platform::shell::run_path_command(command, message->arguments),
                 platform::shell::run_fs_command(command, nothing, resources, message->arguments) }) {
            if (answer && !platform::json::parse_strict(*answer))
                std::abort();
        }
    }

    auto asset = platform::shell::lookup(fixture.table, text);
    if (!asset || asset->bytes != "<!doctype html>" || asset->content_type != "text/html")
        std::abort();

    (void)platform::base64::decode(text);

    auto split = text.find('\n');
    if (split != std::string_view::npos)
        (void)platform::shell::glob_match(text.substr(0, split), text.substr(split + 1));
    return 0;
}
