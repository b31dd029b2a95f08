#pragma once
// The stored sign-ins: whether a provider's session is usable, and signing out.

#include <string>

#include "context.hpp"
#include "errors.hpp"

namespace cmd {

app::Result<std::nullptr_t> check_oauth_session(app::Context& context, std::string provider);
app::Result<std::nullptr_t> sign_out_oauth(app::Context& context, std::string provider);

}
