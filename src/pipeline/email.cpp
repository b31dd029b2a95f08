/*
 * Converts raw and scrubbed email records to and from JSON and builds a message's analysis text
 * from its subject and body. Each reader opens a record against a fixed list of field names, reads
 * every field by its index in that list and then requires them all; each writer emits the same
 * keys in the same order. A list can be encoded at once into one buffer reserved from a size
 * estimate, or deferred: a DeferredList shares ownership of the list and writes it later in pieces
 * of about a mebibyte.
 */
#include "pipeline/email.hpp"

#include <array>
#include <limits>

namespace pipeline {

namespace json = platform::json;

namespace {

// The space keeps the last subject word from running into the first body word; an empty subject
// leaves the text starting with a space.
std::string subject_and_body(std::string_view subject, std::string_view body)
{
    std::string text;
    text.reserve(subject.size() + 1 + body.size());
    text += subject;
    text += ' ';
    text += body;
    return text;
}

}

std::string analysis_text(ScrubbedEmail const& email) { return subject_and_body(email.subject_scrubbed, email.body_scrubbed); }

std::string analysis_text(RawEmail const& email) { return subject_and_body(email.subject, email.body); }

namespace {

json::Read<std::uint64_t> read_offset(json::Value const& value)
{
    // Offsets accept the whole unsigned 64-bit range; the "u64" name is passed to read_unsigned
    // together with that bound.
    return json::read_unsigned(value, "u64", std::numeric_limits<std::uint64_t>::max());
}

void write_texts(json::Writer& writer, std::vector<std::string> const& texts)
{
    writer.begin_array();
    for (auto const& text : texts)
        writer.string(text);
    writer.end_array();
}

// About the size of a record's JSON text: its texts, plus room for keys and punctuation.
// Escapes make it a little larger; encode_list leaves room for that.
std::size_t texts_size(std::vector<std::string> const& texts)
{
    // Two bytes for the brackets and three per text for its quotes and a comma. Example: texts
    // "ab" and "c" give 2 + 5 + 4 = 11, against the 10 bytes of the written array.
    std::size_t bytes = 2;
    for (auto const& text : texts)
        bytes += text.size() + 3;
    return bytes;
}

std::size_t size_hint(RawEmail const& e)
{
    // A fixed 96 bytes stands for the eight keys and their punctuation; the rest is the field
    // contents before escaping.
    return 96 + e.id.size() + e.from.size() + texts_size(e.to) + texts_size(e.cc) + e.subject.size() + e.date.size()
        + e.body.size() + e.message_id.size();
}

std::size_t size_hint(ScrubbedEmail const& e)
{
    std::size_t bytes = 160 + e.id.size() + e.original_id.size() + e.from_scrubbed.size() + texts_size(e.to_scrubbed)
        + texts_size(e.cc_scrubbed) + e.subject_scrubbed.size() + e.date.size() + e.body_scrubbed.size();
    for (auto const& r : e.pii_replacements)
        bytes += 72 + r.original.size() + r.replacement.size() + r.category.size();
    return bytes;
}

template<class T>
std::size_t list_size_hint(std::vector<T> const& list)
{
    std::size_t bytes = 2;
    for (auto const& record : list)
        bytes += size_hint(record);
    // One sixteenth more is added for escapes: an estimate of 16000 bytes becomes 17000.
    return bytes + bytes / 16;
}

// The list written into one buffer reserved up front: a reply of many megabytes is not copied
// again and again as it grows.
template<class T>
std::string encode_list(std::vector<T> const& list)
{
    json::Writer writer;
    // The estimate is set as the buffer's capacity before any record is written.
    writer.reserve(list_size_hint(list));
    write_json(writer, list);
    return writer.take();
}

template<class T>
class DeferredList final : public json::DeferredText {
public:
    // Holding a shared pointer keeps the records alive until the reply is written, even after the
    // caller drops its own pointer.
    explicit DeferredList(std::shared_ptr<std::vector<T> const> list)
        : m_list(std::move(list))
    {
    }

    void write(Piece const& piece) const override
    {
        // kPiece is 1048576 bytes; the extra quarter in the reservation leaves room for the record
        // that carries the text past that size.
        constexpr std::size_t kPiece = std::size_t { 1 } << 20;
        json::Writer writer;
        writer.reserve(kPiece + kPiece / 4);
        writer.begin_array();
        for (auto const& record : *m_list) {
            write_json(writer, record);
            // Checked only between records, so a piece is never cut inside a record.
            if (writer.text().size() >= kPiece) {
                piece(writer.text());
                writer.drop_text();
            }
        }
        writer.end_array();
        // The last piece carries the close of the array and any records after the final flush; an
        // empty list still produces this one piece.
        piece(writer.text());
    }

    // Reports the same estimate encode_list reserves, including its one-sixteenth margin.
    std::size_t size_hint() const override { return list_size_hint(*m_list); }

private:
    std::shared_ptr<std::vector<T> const> m_list;
};

}

json::Read<RawEmail> read_raw_email(json::Value const& value)
{
    static constexpr std::array<std::string_view, 8> kFields = { "id", "from", "to", "cc", "subject", "date", "body", "message_id" };
    // open receives the expected names; each index passed to read below is a position in kFields,
    // so the two must stay in step.
    auto fields = TRY(json::RecordFields::open(value, "struct RawEmail", kFields));
    RawEmail email;
    TRY(fields.read(0, email.id, json::read_text));
    TRY(fields.read(1, email.from, json::read_text));
    TRY(fields.read(2, email.to, json::read_text_list));
    TRY(fields.read(3, email.cc, json::read_text_list));
    TRY(fields.read(4, email.subject, json::read_text));
    TRY(fields.read(5, email.date, json::read_text));
    TRY(fields.read(6, email.body, json::read_text));
    TRY(fields.read(7, email.message_id, json::read_text));
    // Each TRY hands a failure straight back, so a record with a bad field stops there and later
    // fields are not read.
    TRY(fields.require_all());
    return email;
}

json::Read<PiiReplacement> read_pii_replacement(json::Value const& value)
{
    static constexpr std::array<std::string_view, 5> kFields = { "original", "replacement", "category", "start", "end" };
    auto fields = TRY(json::RecordFields::open(value, "struct PiiReplacement", kFields));
    PiiReplacement replacement;
    TRY(fields.read(0, replacement.original, json::read_text));
    TRY(fields.read(1, replacement.replacement, json::read_text));
    TRY(fields.read(2, replacement.category, json::read_text));
    // Both offsets go through read_offset and so accept any unsigned 64-bit value.
    TRY(fields.read(3, replacement.start, read_offset));
    TRY(fields.read(4, replacement.end, read_offset));
    TRY(fields.require_all());
    return replacement;
}

json::Read<ScrubbedEmail> read_scrubbed_email(json::Value const& value)
{
    static constexpr std::array<std::string_view, 10> kFields = {
        "id", "original_id", "from_scrubbed", "to_scrubbed", "cc_scrubbed",
        "subject_scrubbed", "date", "body_scrubbed", "pii_replacements", "included",
    };
    auto fields = TRY(json::RecordFields::open(value, "struct ScrubbedEmail", kFields));
    ScrubbedEmail email;
    TRY(fields.read(0, email.id, json::read_text));
    TRY(fields.read(1, email.original_id, json::read_text));
    TRY(fields.read(2, email.from_scrubbed, json::read_text));
    TRY(fields.read(3, email.to_scrubbed, json::read_text_list));
    TRY(fields.read(4, email.cc_scrubbed, json::read_text_list));
    TRY(fields.read(5, email.subject_scrubbed, json::read_text));
    TRY(fields.read(6, email.date, json::read_text));
    TRY(fields.read(7, email.body_scrubbed, json::read_text));
    // The nested list reads each element with read_pii_replacement, so a bad replacement fails the
    // whole email.
    TRY(fields.read(8, email.pii_replacements, [](json::Value const& list) {
        return json::read_list<PiiReplacement>(list, read_pii_replacement);
    }));
    TRY(fields.read(9, email.included, json::read_flag));
    TRY(fields.require_all());
    return email;
}

json::Read<std::vector<RawEmail>> read_raw_emails(json::Value const& value)
{
    return json::read_list<RawEmail>(value, read_raw_email);
}

json::Read<std::vector<ScrubbedEmail>> read_scrubbed_emails(json::Value const& value)
{
    return json::read_list<ScrubbedEmail>(value, read_scrubbed_email);
}

// Keys are written with the same names and in the same order that read_raw_email expects, so the
// output reads back.
void write_json(json::Writer& writer, RawEmail const& email)
{
    writer.begin_object();
    writer.key("id");
    writer.string(email.id);
    writer.key("from");
    writer.string(email.from);
    writer.key("to");
    write_texts(writer, email.to);
    writer.key("cc");
    write_texts(writer, email.cc);
    writer.key("subject");
    writer.string(email.subject);
    writer.key("date");
    writer.string(email.date);
    writer.key("body");
    writer.string(email.body);
    writer.key("message_id");
    writer.string(email.message_id);
    writer.end_object();
}

void write_json(json::Writer& writer, PiiReplacement const& replacement)
{
    writer.begin_object();
    writer.key("original");
    writer.string(replacement.original);
    writer.key("replacement");
    writer.string(replacement.replacement);
    writer.key("category");
    writer.string(replacement.category);
    writer.key("start");
    writer.unsigned_integer(replacement.start);
    writer.key("end");
    writer.unsigned_integer(replacement.end);
    writer.end_object();
}

// Keys follow kFields of read_scrubbed_email; replacements are nested objects written by the
// PiiReplacement overload.
void write_json(json::Writer& writer, ScrubbedEmail const& email)
{
    writer.begin_object();
    writer.key("id");
    writer.string(email.id);
    writer.key("original_id");
    writer.string(email.original_id);
    writer.key("from_scrubbed");
    writer.string(email.from_scrubbed);
    writer.key("to_scrubbed");
    write_texts(writer, email.to_scrubbed);
    writer.key("cc_scrubbed");
    write_texts(writer, email.cc_scrubbed);
    writer.key("subject_scrubbed");
    writer.string(email.subject_scrubbed);
    writer.key("date");
    writer.string(email.date);
    writer.key("body_scrubbed");
    writer.string(email.body_scrubbed);
    writer.key("pii_replacements");
    writer.begin_array();
    for (auto const& replacement : email.pii_replacements)
        write_json(writer, replacement);
    writer.end_array();
    writer.key("included");
    writer.boolean(email.included);
    writer.end_object();
}

std::string serialize_raw_emails(std::vector<RawEmail> const& emails)
{
    // The whole list as one string; the deferred form below keeps the text from being held in full
    // alongside the records.
    return encode_list(emails);
}

std::string serialize_scrubbed_emails(std::vector<ScrubbedEmail> const& emails)
{
    return encode_list(emails);
}

json::Encoded deferred_raw_emails(std::shared_ptr<std::vector<RawEmail> const> emails)
{
    // The Encoded value carries no text, only the deferred writer, which writes the list when the
    // reply goes out.
    return { {}, std::make_shared<DeferredList<RawEmail>>(std::move(emails)) };
}

json::Encoded deferred_scrubbed_emails(std::shared_ptr<std::vector<ScrubbedEmail> const> emails)
{
    return { {}, std::make_shared<DeferredList<ScrubbedEmail>>(std::move(emails)) };
}

}
