/*
 * Labels each embedded message as work or personal by comparing it with two sets of anchor
 * vectors. classify_emails copies the stored embeddings, saves any job title or industry it was
 * given into the settings, and builds the work anchor sentences from the saved settings. It then
 * embeds both anchor sets with the cached embedder on the blocking pool, classifies every
 * embedding and stores the verdicts. get_email_classifications hands back the stored verdicts
 * through the slot's copy().
 */
#include "commands/classify.hpp"

#include <fmt/format.h>

#include <filesystem>
#include <memory>

#include "blocking_work.hpp"
#include "commands/embed.hpp"
#include "pipeline/embedder.hpp"
#include "pipeline/model_download.hpp"
#include "platform/text.hpp"

namespace cmd {

// Example: industry "Civil" and title "Engineer" give five sentences, the first "Civil Engineer
// technical work project engineering design". A title alone gives four, and the empty field leaves
// a doubled space in the meeting and contract sentences.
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

namespace {

// One vector per anchor sentence for each set, as returned by embed_batch.
struct Anchors {
    std::vector<std::vector<float>> personal;
    std::vector<std::vector<float>> work;
};

// On a blocking worker: both anchor sets, one batch each. A failure drops the embedder.
app::Result<Anchors> embed_anchors(pipeline::Embedder& embedder, std::vector<std::string> const& personal,
    std::vector<std::string> const& work)
{
    using app::ErrorKind;
    // The personal set is embedded first; if it fails, the work set is never embedded.
    auto personal_vectors = embedder.embed_batch(personal);
    if (!personal_vectors)
        return app::make_error(ErrorKind::Classify, "Failed to embed personal anchors: {}", personal_vectors.error());
    auto work_vectors = embedder.embed_batch(work);
    if (!work_vectors)
        return app::make_error(ErrorKind::Classify, "Failed to embed work anchors: {}", work_vectors.error());
    return Anchors { std::move(*personal_vectors), std::move(*work_vectors) };
}

}

app::Result<std::vector<pipeline::EmailClassification>> classify_emails(app::Context& context, std::optional<std::string> job_title,
    std::optional<std::string> industry)
{
    using app::ErrorKind;
    auto& state = context.state;
    // Empty embeddings fail here, before the settings are touched, so a given title or industry is
    // not saved.
    auto const embeddings = state.embeddings.copy();
    if (embeddings.empty())
        return app::make_error(ErrorKind::Classify, "No embeddings available. Run embedding first.");
    {
        // The lock is released at the end of this block, before the copy below is taken. An
        // argument that is not given leaves the stored value as it was.
        auto settings = state.settings.lock();
        if (job_title)
            settings->job_title = std::move(*job_title);
        if (industry)
            settings->industry = std::move(*industry);
    }
    auto const settings = state.settings.copy();
    auto const work = build_work_anchors(settings.job_title, settings.industry);
    std::vector<std::string> const personal(pipeline::PERSONAL_ANCHORS.begin(), pipeline::PERSONAL_ANCHORS.end());

    pipeline::ModelLocations const locations;
    // The settings are already saved by this point, so a missing model still keeps the new title
    // and industry.
    if (!pipeline::ModelManager::is_downloaded(locations))
        return app::make_error(ErrorKind::Classify, "Model not downloaded. Download the model first.");
    auto const folder = pipeline::ModelManager::model_dir(locations);

    // TRY returns early on a loader failure, a task panic or an embedding failure, and nothing is
    // stored in those cases.
    Anchors anchors = TRY(app::run_with_cached_model(context.blocking, state.cached_embedder,
        { ErrorKind::Classify, "Anchor embedding task panicked" }, embedder_loader(folder, ErrorKind::Classify),
        [&](app::LentModel<pipeline::Embedder>& embedder) -> app::Result<Anchors> {
            return embed_anchors(*TRY(embedder.get()), personal, work);
        }));

    auto verdicts = pipeline::classify_emails_per_email(embeddings, anchors.personal, anchors.work);
    // The new verdicts replace all earlier ones, and the same list is returned.
    state.email_classifications.replace(verdicts);
    return verdicts;
}

app::Result<std::vector<pipeline::EmailClassification>> get_email_classifications(app::Context& context)
{
    return context.state.email_classifications.copy();
}

}
