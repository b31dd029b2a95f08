#include "pipeline/mime/charset.hpp"

#include <gmime/gmime.h>

#include <cerrno>

#include "pipeline/mime/init.hpp"
#include "platform/text.hpp"

namespace pipeline {

namespace {

bool equals_ci(std::string_view a, std::string_view b)
{
    return a.size() == b.size() && g_ascii_strncasecmp(a.data(), b.data(), a.size()) == 0;
}

bool reads_as_utf8(std::string_view charset)
{
    return charset.empty() || equals_ci(charset, "utf-8") || equals_ci(charset, "utf8")
        || equals_ci(charset, "us-ascii") || equals_ci(charset, "ascii");
}

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

}

std::string decode_charset(std::string_view bytes, std::string_view charset)
{
    if (reads_as_utf8(charset)) {
        if (platform::text::is_valid_utf8(bytes))
            return std::string(bytes); // the usual case, one copy
        return platform::text::to_valid_utf8(bytes);
    }
    ensure_gmime();
    std::string name(charset);
    iconv_t converter = g_mime_iconv_open("UTF-8", name.c_str()); // knows the charset aliases of mail
    if (converter == reinterpret_cast<iconv_t>(-1))
        return platform::text::to_valid_utf8(bytes);

    std::string out;
    out.resize(bytes.size() * 2 + 16);
    std::size_t written = 0;
    char* in = const_cast<char*>(bytes.data()); // iconv's signature; the input is not written
    std::size_t in_left = bytes.size();
    while (in_left > 0) {
        char* out_at = out.data() + written;
        std::size_t out_left = out.size() - written;
        std::size_t result = g_mime_iconv(converter, &in, &in_left, &out_at, &out_left);
        written = out.size() - out_left;
        if (result != static_cast<std::size_t>(-1))
            break;
        if (errno == E2BIG) {
            out.resize(out.size() * 2);
            continue;
        }
        // EILSEQ: a byte that is no character here; EINVAL: a sequence cut off at the end.
        if (out.size() - written < kReplacement.size())
            out.resize(out.size() * 2);
        out.replace(written, kReplacement.size(), kReplacement);
        written += kReplacement.size();
        if (errno != EILSEQ)
            break;
        ++in;
        --in_left;
    }
    // Flush a stateful encoding's shift back to the initial state.
    for (;;) {
        char* out_at = out.data() + written;
        std::size_t out_left = out.size() - written;
        std::size_t result = g_mime_iconv(converter, nullptr, nullptr, &out_at, &out_left);
        written = out.size() - out_left;
        if (result != static_cast<std::size_t>(-1) || errno != E2BIG)
            break;
        out.resize(out.size() * 2);
    }
    g_mime_iconv_close(converter);
    out.resize(written);
    return platform::text::to_valid_utf8(out);
}

}
