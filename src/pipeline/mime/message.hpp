#pragma once
// RawEmail records from MIME messages, on GMime; a MimeParser reads messages of common shapes
// from an outline of our own (outline.hpp) to the same records, without GMime's objects.
// Parsing needs no setup: GMime is initialised once, on first use, from any thread. A
// MimeParser is not shared between threads; separate parsers and messages may be used on
// separate threads at the same time.
//
// Every text of a record is valid UTF-8: header and body charsets are converted, and bytes
// that are not text in the declared (or assumed) charset become U+FFFD.

#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>

#include "pipeline/email.hpp"

namespace pipeline {

// How address entries become texts.
//   Display (IMAP): "Ann <ann@x.org>", "ann@x.org", or "Ann" for an entry without address;
//                   every entry is one element, also one that gives the empty text.
//   Bare (mbox):    "ann@x.org"; entries without an address are left out, and `from` is
//                   empty when the first From entry has none.
enum class AddressForm : std::uint8_t {
    Display,
    Bare,
};

// One parsed message. It owns a copy of the bytes it was parsed from.
class MimeMessage {
public:
    struct Impl;

    // Nothing when GMime does not accept the bytes as a message: the empty text, or a first
    // line that is not a header.
    static std::optional<MimeMessage> parse(std::string_view bytes);

    explicit MimeMessage(std::unique_ptr<Impl> impl);
    ~MimeMessage();
    MimeMessage(MimeMessage&&) noexcept;
    MimeMessage& operator=(MimeMessage&&) noexcept;

    Impl const& impl() const { return *m_impl; }

private:
    std::unique_ptr<Impl> m_impl;
};

// A parser kept for many messages in a row (one mbox file): the same records as
// raw_email_from_bytes, without setting up a parser and its buffers for each message.
class MimeParser {
public:
    MimeParser();
    ~MimeParser();
    MimeParser(MimeParser const&) = delete;
    MimeParser& operator=(MimeParser const&) = delete;

    // Nothing when GMime does not accept the bytes as a message.
    std::optional<RawEmail> map(std::string_view bytes, AddressForm form);

private:
    struct State;
    std::unique_ptr<State> m_state;
};

// The record of one message, with a fresh id. Cannot fail: what the message lacks becomes the
// empty text or the empty list.
RawEmail raw_email_from_message(MimeMessage const& message, AddressForm form);

// The record of a message of a common shape, read from its outline (outline.hpp) without
// GMime's object tree: the record GMime's reading gives, but for the id. Nothing when the
// message is not of such a shape, or an address header is not plain (addresses.hpp).
// MimeParser::map tries it first.
std::optional<RawEmail> raw_email_from_outline(std::string_view bytes, AddressForm form);

// MimeMessage::parse and raw_email_from_message in one step.
std::optional<RawEmail> raw_email_from_bytes(std::string_view bytes, AddressForm form);

}
