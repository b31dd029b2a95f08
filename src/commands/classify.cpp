#include "commands/classify.hpp"

#include <fmt/format.h>

#include "commands/not_built.hpp"
#include "platform/text.hpp"

namespace cmd {

std::vector<std::string> build_work_anchors(std::string_view job_title, std::string_view industry)
{
    std::string_view const title = platform::text::trim(job_title);
    std::string_view const field = platform::text::trim(industry);
    if (title.empty() && field.empty())
        return { pipeline::DEFAULT_WORK_ANCHORS.begin(), pipeline::DEFAULT_WORK_ANCHORS.end() };

    std::vector<std::string> anchors;
    if (!title.empty() && !field.empty()) {
        anchors.push_back(fmt::format("{} {} technical work project engineering design", field, title));
        anchors.push_back(fmt::format("{} report review document submission {} deliverable", field, title));
    } else {
        anchors.push_back(fmt::format("{} technical work project engineering design report", title.empty() ? field : title));
    }
    anchors.push_back(fmt::format("schedule meeting agenda {} {} client conference call action items", field, title));
    anchors.push_back(fmt::format("contract proposal budget invoice procurement {} specification tender", field));
    anchors.push_back("professional business deadline report office corporate submission");
    return anchors;
}

app::Result<std::nullptr_t> classify_emails(app::Context&, std::optional<std::string>, std::optional<std::string>)
{
    return not_built(app::ErrorKind::Classify, "classify_emails");
}

app::Result<std::vector<pipeline::EmailClassification>> get_email_classifications(app::Context& context)
{
    return context.state.email_classifications.copy();
}

}
