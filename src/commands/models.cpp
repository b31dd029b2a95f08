#include "commands/models.hpp"

#include "commands/not_built.hpp"

namespace cmd {

using app::ErrorKind;

app::Result<std::nullptr_t> check_model_status(app::Context&)
{
    return not_built(ErrorKind::ModelDownload, "check_model_status");
}

app::Result<std::nullptr_t> check_ner_model_status(app::Context&)
{
    return not_built(ErrorKind::ModelDownload, "check_ner_model_status");
}

app::Result<std::string> download_model(app::Context&)
{
    return not_built(ErrorKind::ModelDownload, "download_model");
}

app::Result<std::string> download_ner_model(app::Context&)
{
    return not_built(ErrorKind::ModelDownload, "download_ner_model");
}

}
