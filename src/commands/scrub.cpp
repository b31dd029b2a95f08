#include "commands/scrub.hpp"

#include <unordered_set>

#include "commands/not_built.hpp"

namespace cmd {

using app::ErrorKind;
using pipeline::ScrubbedEmail;

app::Result<std::vector<ScrubbedEmail>> scrub_emails(app::Context&)
{
    return not_built(ErrorKind::Scrub, "scrub_emails");
}

app::Result<std::vector<ScrubbedEmail>> get_scrubbed_emails(app::Context& context)
{
    return context.state.scrubbed_emails.copy();
}

void clear_after_scrubbed_change(app::AppState& state)
{
    state.deduped_emails.clear();
    state.embeddings.clear();
    {
        auto generation = state.embeddings_generation.lock();
        ++*generation;
    }
    state.cluster_labels.clear();
    state.cluster_names.clear();
}

namespace {

std::vector<ScrubbedEmail> included_only(std::vector<ScrubbedEmail> emails)
{
    std::erase_if(emails, [](ScrubbedEmail const& email) { return !email.included; });
    return emails;
}

}

app::Result<std::uint64_t> save_reviewed_emails(app::Context& context, std::vector<ScrubbedEmail> emails)
{
    auto kept = included_only(std::move(emails));
    std::uint64_t count = kept.size();
    context.state.scrubbed_emails.replace(std::move(kept));
    clear_after_scrubbed_change(context.state);
    return count;
}

app::Result<std::uint64_t> save_interrogation_results(app::Context& context, std::vector<ScrubbedEmail> emails)
{
    auto kept = included_only(std::move(emails));
    std::uint64_t count = kept.size();
    std::unordered_set<std::string> ids;
    for (auto const& email : kept)
        ids.insert(email.id);
    auto stored = context.state.interrogation_results.lock();
    std::erase_if(*stored, [&](ScrubbedEmail const& email) { return ids.contains(email.id); });
    stored->insert(stored->end(), std::make_move_iterator(kept.begin()), std::make_move_iterator(kept.end()));
    return count;
}

app::Result<std::nullptr_t> update_settings(app::Context& context, bool ner_enabled)
{
    context.state.settings.lock()->ner_enabled = ner_enabled;
    return nullptr;
}

}
