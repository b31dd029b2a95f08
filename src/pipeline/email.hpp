#pragma once
// The records that carry messages through the pipeline and across the UI boundary.
// JSON form: an object with exactly these keys in declaration order. On input every key must
// be present, unknown keys are ignored, null is accepted for no field, and a positional array
// of the field values (declaration order) is read as well. Copying a record copies it deeply.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/json.hpp"
#include "platform/json_writer.hpp"

namespace pipeline {

struct RawEmail {
    std::string id;              // random UUID v4 given at ingest
    std::string from;
    std::vector<std::string> to;
    std::vector<std::string> cc;
    std::string subject;
    std::string date;            // RFC 3339, or empty
    std::string body;
    std::string message_id;      // without angle brackets

    bool operator==(RawEmail const&) const = default;
};

struct PiiReplacement {
    std::string original;
    std::string replacement;
    std::string category;        // "PHONE", "SENSITIVE_CODE", "NER_PERSON", ...
    std::uint64_t start = 0;
    std::uint64_t end = 0;

    bool operator==(PiiReplacement const&) const = default;
};

struct ScrubbedEmail {
    std::string id;
    std::string original_id;     // the RawEmail it was made from
    std::string from_scrubbed;
    std::vector<std::string> to_scrubbed;
    std::vector<std::string> cc_scrubbed;
    std::string subject_scrubbed;
    std::string date;
    std::string body_scrubbed;
    std::vector<PiiReplacement> pii_replacements;
    bool included = true;

    bool operator==(ScrubbedEmail const&) const = default;
};

// The text that de-duplication, embedding and clustering read: the subject, one blank, the
// body, neither trimmed (" " for an empty message).
std::string analysis_text(ScrubbedEmail const& email);
std::string analysis_text(RawEmail const& email);

platform::json::Read<RawEmail> read_raw_email(platform::json::Value const& value);
platform::json::Read<PiiReplacement> read_pii_replacement(platform::json::Value const& value);
platform::json::Read<ScrubbedEmail> read_scrubbed_email(platform::json::Value const& value);

platform::json::Read<std::vector<RawEmail>> read_raw_emails(platform::json::Value const& value);
platform::json::Read<std::vector<ScrubbedEmail>> read_scrubbed_emails(platform::json::Value const& value);

void write_json(platform::json::Writer& writer, RawEmail const& email);
void write_json(platform::json::Writer& writer, PiiReplacement const& replacement);
void write_json(platform::json::Writer& writer, ScrubbedEmail const& email);

// The lists as compact JSON (the same text as to_json_text), each written into one buffer
// sized beforehand.
std::string serialize_raw_emails(std::vector<RawEmail> const& emails);
std::string serialize_scrubbed_emails(std::vector<ScrubbedEmail> const& emails);

// The same texts, written when the reply is sent, in pieces of about a megabyte, from the list
// they keep alive.
platform::json::Encoded deferred_raw_emails(std::shared_ptr<std::vector<RawEmail> const> emails);
platform::json::Encoded deferred_scrubbed_emails(std::shared_ptr<std::vector<ScrubbedEmail> const> emails);

}
