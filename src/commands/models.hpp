#pragma once
// Whether the two models are on disk, and their download. None of them touches a slot of the
// state; the downloads block their command's thread and emit one progress event per piece
// received ("model-download-progress" or "ner-model-download-progress").

#include <string>
#include <string_view>

#include "context.hpp"
#include "errors.hpp"
#include "platform/json_writer.hpp"

namespace cmd {

// {"downloaded":true,"model_path":"/home/a/.local/share/com.vestriel.app/models/ner"}
struct ModelStatus {
    bool downloaded = false;
    std::string model_path;   // the folder as UTF-8, invalid sequences replaced by U+FFFD

    bool operator==(ModelStatus const&) const = default;
};

void write_json(platform::json::Writer& writer, ModelStatus const& status);

// Never fail: a missing folder is `downloaded` false with its path all the same.
app::Result<ModelStatus> check_model_status(app::Context& context);
app::Result<ModelStatus> check_ner_model_status(app::Context& context);

// Fetch both files of the model again and reply its folder as text; failures are wrapped as
// "Model download failed: {}" / "NER model download failed: {}".
app::Result<std::string> download_model(app::Context& context);
app::Result<std::string> download_ner_model(app::Context& context);

// A path's bytes as text, each maximal invalid UTF-8 sequence replaced by one U+FFFD.
std::string path_text(std::string_view bytes);

}
