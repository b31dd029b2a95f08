#include "state.hpp"

#include "pipeline/embedder.hpp"
#include "pipeline/ner/model_pass.hpp"

namespace app {

AppSettings AppSettings::from_config(config::AppConfig const& config)
{
    AppSettings settings;
    settings.ner_enabled = config.features.ner_enabled.value_or(false);
    return settings;
}

AppState::AppState(config::AppConfig config)
    : settings(AppSettings::from_config(config))
    , embeddings_generation(0)
    , clusters_generation(0)
    , app_config(std::move(config))
{
}

AppState::~AppState() = default;

}
