/*
 * Serves the embedded UI files from a table of Brotli-compressed entries. lookup percent-decodes a
 * request path and tries a fixed list of keys against the table by linear search. The first entry
 * that both exists and decompresses is returned, labelled with a content type chosen by its
 * extension. Decompression is capped in size and rejects truncated or padded streams, so a bad
 * entry is skipped rather than served.
 */
#include "platform/shell/assets.hpp"

#include <array>

#include <brotli/decode.h>

#include "platform/handles.hpp"
#include "platform/percent.hpp"

namespace platform::shell {

namespace {

using Decoder = CHandle<BrotliDecoderState, BrotliDecoderDestroyInstance>;

// Decompressed sizes are bounded so that a corrupt entry cannot make us allocate without end.
constexpr std::size_t kMaxAssetBytes = 64u * 1024 * 1024;

struct TypeByExtension {
    std::string_view extension;
    std::string_view type;
};

constexpr std::array kContentTypes = {
    TypeByExtension { ".html", "text/html" },
    TypeByExtension { ".js", "text/javascript" },
    TypeByExtension { ".mjs", "text/javascript" },
    TypeByExtension { ".css", "text/css" },
    TypeByExtension { ".json", "application/json" },
    TypeByExtension { ".svg", "image/svg+xml" },
    TypeByExtension { ".png", "image/png" },
    TypeByExtension { ".ico", "image/x-icon" },
    TypeByExtension { ".woff2", "font/woff2" },
};

// Exact, case-sensitive comparison of keys; the first equal entry wins.
AssetEntry const* find(AssetTable const& table, std::string_view key)
{
    for (auto const& entry : table.entries) {
        if (entry.path == key)
            return &entry;
    }
    return nullptr;
}

}

std::string_view content_type_for(std::string_view path)
{
    // Only the last path segment is tested, in table order. So "/a.css/b" is judged by "b" and
    // gets application/octet-stream.
    auto slash = path.rfind('/');
    std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    for (auto const& known : kContentTypes) {
        if (name.ends_with(known.extension))
            return known.type;
    }
    return "application/octet-stream";
}

std::string decode_request_path(std::string_view text)
{
    return platform::percent::decode(text);
}

std::optional<std::string> decompress(std::span<std::uint8_t const> compressed)
{
    Decoder decoder(BrotliDecoderCreateInstance(nullptr, nullptr, nullptr));
    if (!decoder)
        return std::nullopt;
    std::string out;
    std::size_t available_in = compressed.size();
    std::uint8_t const* next_in = compressed.data();
    std::array<std::uint8_t, 16384> buffer {};
    for (;;) {
        std::size_t available_out = buffer.size();
        std::uint8_t* next_out = buffer.data();
        auto result = BrotliDecoderDecompressStream(decoder.get(), &available_in, &next_in, &available_out, &next_out, nullptr);
        out.append(reinterpret_cast<char const*>(buffer.data()), buffer.size() - available_out);
        // The cap is checked after each chunk, so at most one 16384-byte buffer beyond it is held
        // before the entry is refused.
        if (out.size() > kMaxAssetBytes)
            return std::nullopt;
        switch (result) {
        case BROTLI_DECODER_RESULT_SUCCESS:
            if (available_in != 0)
                return std::nullopt; // trailing bytes after the stream
            return out;
        case BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT:
            continue;
        case BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT: // truncated
        case BROTLI_DECODER_RESULT_ERROR:
            return std::nullopt;
        }
        // Any result value other than the four handled above counts as failure.
        return std::nullopt;
    }
}

std::optional<Asset> lookup(AssetTable const& table, std::string_view request_path)
{
    // Decoding comes first, so "%2E" and "%2F" are compared as "." and "/".
    std::string path = decode_request_path(request_path);
    if (path.empty())
        path = "index.html";
    std::string_view relative = path;
    if (relative.starts_with('/'))
        relative.remove_prefix(1);

    // Built by appending: GCC 12 at -O3 misreads `"/" + string` as an overlapping copy.
    std::string key;
    key.reserve(relative.size() + 1);
    key.push_back('/');
    key.append(relative);
    auto with_suffix = [&key](std::string_view suffix) {
        std::string candidate = key;
        candidate.append(suffix);
        return candidate;
    };
    // Tried in order. For "/settings" they are "/settings", "/settings.html",
    // "/settings/index.html" and then "/index.html", so an unknown path gets the index page when
    // that entry is present.
    std::array<std::string, 4> const candidates = { key, with_suffix(".html"), with_suffix("/index.html"), "/index.html" };
    for (auto const& candidate : candidates) {
        AssetEntry const* entry = find(table, candidate);
        if (!entry)
            continue;
        // An entry that fails to decompress does not end the search; the next candidate is tried.
        auto bytes = decompress(entry->compressed);
        if (!bytes)
            continue;
        // The type follows the key that matched, so "/settings" served from "/settings.html" is
        // text/html.
        return Asset { std::move(*bytes), content_type_for(candidate) };
    }
    return std::nullopt;
}

}
