#pragma once
// Work/personal labels for the embedded messages, and the stored labels.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "context.hpp"
#include "errors.hpp"
#include "pipeline/classifier.hpp"

namespace cmd {

// The work anchor sentences for a job title and an industry (both trimmed of White_Space; an
// empty one leaves its place empty between its blanks). Neither known: the default set.
std::vector<std::string> build_work_anchors(std::string_view job_title, std::string_view industry);

app::Result<std::vector<pipeline::EmailClassification>> classify_emails(app::Context& context, std::optional<std::string> job_title,
    std::optional<std::string> industry);
app::Result<std::vector<pipeline::EmailClassification>> get_email_classifications(app::Context& context);

}
