#pragma once
// The named-entity pass: a token-classification model that finds person and organisation
// names the rules missed. One instance is used by one thread at a time; it moves into the
// scrub task and back into AppState's cache.

#include <cstddef>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "errors.hpp"
#include "pipeline/email.hpp"

namespace pipeline {

enum class EntityKind {
    Person,
    Organization,
    Location,
    Misc,
};

struct Entity {
    std::string text;       // the exact slice of the analysed text
    std::size_t start = 0;  // byte offsets, end exclusive
    std::size_t end = 0;
    EntityKind kind = EntityKind::Misc;

    bool operator==(Entity const&) const = default;
};

class NerScrubber {
public:
    virtual ~NerScrubber() = default;

    // Loads "model.onnx" and "tokenizer.json" from `folder` (Scrub errors name what is missing).
    static app::Result<std::unique_ptr<NerScrubber>> from_dir(std::filesystem::path const& folder);

    // Runs the model over the raw subject and body and replaces the person and organisation
    // names it finds in the scrubbed subject and body, appending one record per replacement.
    // A failure of the subject leaves the e-mail unchanged; one of the body keeps the subject's.
    virtual app::Result<void> enhance_scrubbing_with_raw(ScrubbedEmail& email, std::string_view raw_subject, std::string_view raw_body);

protected:
    NerScrubber() = default;
};

}
