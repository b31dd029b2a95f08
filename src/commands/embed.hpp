#pragma once
// One sentence embedding per de-duplicated message.

#include <cstdint>

#include "context.hpp"
#include "errors.hpp"

namespace cmd {

app::Result<std::uint64_t> embed_emails(app::Context& context);

}
