#pragma once
// Whether the two models are on disk, and their download.

#include <string>

#include "context.hpp"
#include "errors.hpp"

namespace cmd {

app::Result<std::nullptr_t> check_model_status(app::Context& context);
app::Result<std::nullptr_t> check_ner_model_status(app::Context& context);
app::Result<std::string> download_model(app::Context& context);
app::Result<std::string> download_ner_model(app::Context& context);

}
