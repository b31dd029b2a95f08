// The MIME mapping and the HTML renderer on arbitrary bytes: never a crash, every text of a
// record valid UTF-8, in both address forms. Where the outline reader or the plain address
// reader gives an answer, it is GMime's answer. The same bytes also steer a generator of
// multipart messages in the shapes where the two readings have parted: boundaries that hold
// ":", parts without headers or whose headers run into the next boundary, and lines of 3,970
// to 8,100 bytes that end in a tail like a boundary line, often placed where GMime's 4 KB
// reads end; and text as clients write it: flowed, unpadded base64, blanks after a
// quoted-printable "=", windows-1252 bytes, named character references.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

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

// Choices drawn from the fuzzer's bytes; 0 once they run out.
class Choices {
public:
    explicit Choices(std::string_view bytes)
        : m_bytes(bytes)
    {
    }

    std::size_t next(std::size_t count)
    {
        if (m_at >= m_bytes.size())
            return 0;
        return static_cast<unsigned char>(m_bytes[m_at++]) % count;
    }

    std::size_t wide(std::size_t count) { return (next(256) * 256 + next(256)) % count; }

    template<std::size_t N>
    char const* pick(char const* const (&options)[N])
    {
        return options[next(N)];
    }

private:
    std::string_view m_bytes;
    std::size_t m_at = 0;
};

class MultipartMaker {
public:
    explicit MultipartMaker(Choices& choices)
        : m_choices(choices)
    {
    }

    std::string message()
    {
        m_out = "From: ann@example.org\nSubject: generated\n";
        if (m_choices.next(4) == 0)
            m_out += "Date: Tue, 1 Apr 2025 09:05:03 +0200\n";
        entity(0);
        return std::move(m_out);
    }

private:
    void entity(int depth)
    {
        if (depth < 3 && m_choices.next(3) != 0)
            multipart(depth);
        else
            leaf(depth);
    }

    void multipart(int depth)
    {
        std::string boundary = m_choices.pick({ "b1", "part:1", "=_part:8452", "a:b", "----=_x", "b1:", "=_", "b" });
        boundary += static_cast<char>('0' + depth);
        m_out += m_choices.pick({ "Content-Type: multipart/mixed; boundary=\"", "Content-Type: multipart/alternative;\n boundary=\"" });
        m_out += boundary + "\"\n\n";
        if (m_choices.next(3) == 0)
            m_out += "This is a multi-part message in MIME format.\n";
        m_open.push_back(boundary);
        for (std::size_t parts = m_choices.next(4); parts > 0; --parts) {
            m_out += "--" + boundary + m_choices.pick({ "\n", "\n", " \n", "\t\n" });
            entity(depth + 1);
        }
        m_out += "--" + boundary + m_choices.pick({ "--\n", "--\n", "-- \n", "--" });
        m_open.pop_back();
        if (m_choices.next(4) == 0)
            m_out += "epilogue\n";
    }

    void leaf(int depth)
    {
        static constexpr char const* kHeaders[] = { "Content-Type: text/plain\n", "Content-Type: text/html\n",
            "Content-Type: image/png\n", "Content-Disposition: inline\n", "X-Part: 1\n",
            "Content-Type: text/plain; charset=utf-8\nContent-Transfer-Encoding: quoted-printable\n",
            "Content-Type: text/plain; charset=iso-8859-1\n", "Content-Disposition: attachment\n",
            "Content-Type: text/plain; format=flowed; delsp=yes\n", "Content-Type: text/plain; charset=us-ascii; format=flowed\n",
            "Content-Transfer-Encoding: base64\n", "Content-Transfer-Encoding: quoted-printable\n" };
        std::size_t shape = depth > 0 ? m_choices.next(6) : 0;
        if (shape == 1) // no headers and no blank line: the next boundary, or text, follows
            return;
        for (std::size_t count = m_choices.next(3); count > 0; --count)
            m_out += m_choices.pick(kHeaders);
        if (shape == 2) // the headers run into the next boundary line
            return;
        m_out += "\n";
        for (std::size_t lines = m_choices.next(4); lines > 0; --lines)
            line();
    }

    void line()
    {
        switch (m_choices.next(5)) {
        case 0:
            m_out += m_choices.pick({ "text", "caf\xc3\xa9 =C3=A9", "<p>html &amp;</p>", "-", "--", "x--", "VG90YWw6IDQyNQ",
                "soft ", "> quoted ", ">> deeper ", " stuffed", "-- ", "Thurs= \t", "\x93q\x94 \x80", "&frac12 &rarr;" });
            m_out += "\n";
            return;
        case 1:
            if (!m_open.empty()) {
                m_out += "--" + m_open[m_choices.next(m_open.size())] + m_choices.pick({ "x\n", "--x\n", "\n" });
                return;
            }
            [[fallthrough]];
        default:
            long_line();
        }
    }

    // 3,970 to 8,100 bytes ending in a tail like a boundary line, now and then placed so that
    // the tail begins where one of GMime's reads ends.
    void long_line()
    {
        std::string tail = "--";
        tail += m_open.empty() ? "b10" : m_open[m_choices.next(m_open.size())];
        tail += m_choices.pick({ "", "--", " ", "\t ", "x" });
        std::size_t length = 3970 + m_choices.wide(8100 - 3970 + 1);
        if (m_choices.next(2) == 0) {
            std::size_t tail_at = m_out.size() + length - tail.size();
            length += (4096 - tail_at % 4096) % 4096;
            if (length > 8100)
                length -= 4096;
        }
        char fill = m_choices.pick({ "x", "-", "x", "=" })[0];
        m_out.append(length > tail.size() ? length - tail.size() : 0, fill);
        m_out += tail;
        m_out += "\n";
    }

    Choices& m_choices;
    std::string m_out;
    std::vector<std::string> m_open;
};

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
    Choices choices(bytes);
    std::string generated = MultipartMaker(choices).message();
    if (auto email = pipeline::raw_email_from_bytes(generated, pipeline::AddressForm::Bare))
        check(*email);
    check_outline(generated, pipeline::AddressForm::Bare);
    if (size < 4096)
        check_plain_addresses(bytes);
    if (platform::text::is_valid_utf8(bytes))
        check(pipeline::html_to_text(bytes));
    return 0;
}
