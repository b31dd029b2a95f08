// Server bytes through the response framing and every parser the client applies to them.

#include <algorithm>
#include <cstddef>
#include <expected>
#include <string>
#include <cstdint>
#include <string_view>

#include "pipeline/imap/mailbox_name.hpp"
#include "pipeline/imap/response.hpp"

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size)
{
    std::string_view input(reinterpret_cast<char const*>(data), size);
    // Small reads, so that lines and literals are cut at every place.
    pipeline::imap::FrameReader reader([&input](char* buffer, std::size_t room) -> std::expected<std::size_t, std::string> {
        // Each read hands over at most 13 bytes, fewer when the buffer room or the remaining input
        // is smaller, and returns 0 once the input is used up.
        std::size_t take = std::min<std::size_t>({ room, input.size(), 13 });
        input.copy(buffer, take);
        input.remove_prefix(take);
        return take;
    });
    // The cap of 10,000 frames bounds one run however many frames the reader yields.
    for (int i = 0; i < 10000; ++i) {
        auto frame = reader.next();
        // The first read the reader cannot turn into a frame ends the run.
        if (!frame)
            break;
        switch (pipeline::imap::response_kind(*frame)) {
        case pipeline::imap::ResponseKind::Tagged:
            if (auto tagged = pipeline::imap::parse_tagged(*frame))
                (void)pipeline::imap::describe(*tagged);
            break;
        case pipeline::imap::ResponseKind::Continuation:
            (void)pipeline::imap::is_base64(pipeline::imap::continuation_text(*frame));
            break;
        // An untagged frame goes through every untagged parser in turn; it is moved into
        // parse_fetch last, after the other parsers have read it.
        case pipeline::imap::ResponseKind::Untagged:
            (void)pipeline::imap::parse_search(*frame);
            // Only a reply that parses as LIST and holds a value goes on to the attribute check
            // and the name decoding.
            if (auto listed = pipeline::imap::parse_list(*frame); listed && *listed) {
                (void)pipeline::imap::has_attribute(**listed, "\\Sent");
                (void)pipeline::imap::decode_mailbox_name((*listed)->name);
            }
            (void)pipeline::imap::parse_fetch(std::move(*frame));
            break;
        }
    }
    return 0;
}
