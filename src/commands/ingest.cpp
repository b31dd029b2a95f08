#include "commands/ingest.hpp"

#include "commands/not_built.hpp"
#include "commands/oauth_account.hpp"
#include "pipeline/embedder.hpp"
#include "pipeline/mbox.hpp"

namespace cmd {

using app::ErrorKind;
using pipeline::RawEmail;

void clear_downstream(app::AppState& state)
{
    state.scrubbed_emails.clear();
    state.deduped_emails.clear();
    state.embeddings.clear();
    state.cluster_labels.clear();
    state.cluster_names.clear();
    state.interrogation_results.clear();
    state.cached_embedder.clear();
}

std::vector<RawEmail> finish_intake(app::AppState& state, std::vector<RawEmail> emails)
{
    clear_downstream(state);
    state.raw_emails.replace(emails);
    return emails;
}

app::Result<std::uint64_t> set_raw_emails(app::Context& context, std::vector<RawEmail> emails)
{
    std::uint64_t count = emails.size();
    clear_downstream(context.state);
    context.state.raw_emails.replace(std::move(emails));
    return count;
}

app::Result<std::vector<RawEmail>> ingest_mbox(app::Context& context, std::string path)
{
    auto read = context.blocking.run([&path] { return pipeline::read_mbox_file(path); });
    if (!read)
        return app::make_error(ErrorKind::Io, "background task failed");
    std::vector<RawEmail> emails;
    {
        std::string file = TRY(std::move(*read));
        emails = pipeline::parse_mbox(file); // the file goes before the list is copied
    }
    return finish_intake(context.state, std::move(emails));
}

app::Result<std::vector<RawEmail>> connect_imap(app::Context&, std::string, std::uint16_t, std::string, std::string,
    std::optional<std::uint32_t>)
{
    return not_built(ErrorKind::Imap, "connect_imap");
}

app::Result<std::vector<RawEmail>> connect_imap_oauth(app::Context& context, std::string provider, std::string username,
    std::optional<std::uint32_t>)
{
    SignIn sign_in = TRY(sign_in_interactive(context, provider, std::move(username)));
    // FIXME: XOAUTH2 login with sign_in.tokens.access_token, then store_sign_in(sign_in), fetch_sent and finish_intake.
    (void)sign_in;
    return not_built(ErrorKind::Imap, "the IMAP step of connect_imap_oauth");
}

app::Result<std::vector<RawEmail>> fetch_oauth_emails(app::Context& context, std::string provider, std::optional<std::uint32_t>)
{
    SignIn session = TRY(refresh_stored_sign_in(context, provider));
    // FIXME: XOAUTH2 login as session.username with session.tokens.access_token, fetch_sent and finish_intake.
    (void)session;
    return not_built(ErrorKind::Imap, "the IMAP step of fetch_oauth_emails");
}

}
