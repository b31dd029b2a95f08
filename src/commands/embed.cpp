#include "commands/embed.hpp"

#include "commands/not_built.hpp"

namespace cmd {

app::Result<std::uint64_t> embed_emails(app::Context&)
{
    return not_built(app::ErrorKind::Embed, "embed_emails");
}

}
