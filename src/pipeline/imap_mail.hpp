#pragma once
// Fetched message texts as records, with addresses in the display form ("Ann <ann@x.org>").
// One parser serves every message of a fetch. A text the MIME parser rejects gives none.

#include <optional>
#include <string_view>

#include "pipeline/email.hpp"

namespace pipeline {

class MailParser {
public:
    std::optional<RawEmail> parse(std::string_view text);
};

}
