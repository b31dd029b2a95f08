#include "commands/session.hpp"

#include "commands/not_built.hpp"

namespace cmd {

app::Result<std::nullptr_t> check_oauth_session(app::Context&, std::string)
{
    return not_built(app::ErrorKind::OAuth, "check_oauth_session");
}

app::Result<std::nullptr_t> sign_out_oauth(app::Context&, std::string)
{
    return not_built(app::ErrorKind::OAuth, "sign_out_oauth");
}

}
