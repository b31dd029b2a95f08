/*
 * Reports whether the two models' folders hold a download, and fetches them again, returning each
 * folder as UTF-8 text. Status checks and downloads both pass the folder through path_text, which
 * copies well-formed sequences and lets invalid_run decide how many bytes one replacement covers.
 * Downloads take their hub override from the context's endpoints and report progress through the
 * context's event sink under a per-model event name, one JSON event per callback.
 */
#include "commands/models.hpp"

#include "pipeline/model_download.hpp"
#include "platform/text.hpp"

namespace cmd {

namespace {

using app::ErrorKind;
using pipeline::DownloadProgress;
using pipeline::ModelLocations;
using pipeline::ModelManager;
using pipeline::NerModelManager;

constexpr char kReplacement[] = "\xEF\xBF\xBD";

// Only the hub comes from the endpoint overrides, and only when one is set; every other location
// keeps ModelLocations' defaults.
ModelLocations locations_for(app::Context const& context)
{
    ModelLocations locations;
    if (context.endpoints.model_hub)
        locations.hub = *context.endpoints.model_hub;
    return locations;
}

// One event per call; a sink that fails is ignored, the download goes on.
pipeline::ProgressCallback progress_events(app::Context& context, std::string_view name)
{
    // The sink is captured by reference and the name as a view, so the callback must not run after
    // the context's sink or the name's text is gone.
    return [&events = context.events, name](std::uint64_t downloaded, std::uint64_t total) {
        try {
            events.emit(name, platform::json::to_json_text(DownloadProgress::of(downloaded, total)));
        } catch (...) {
        }
    };
}

// How many bytes at `at` belong to the longest prefix of a well-formed sequence (at least 1):
// that maximal subpart is what one U+FFFD replaces.
std::size_t invalid_run(std::string_view bytes, std::size_t at)
{
    auto byte = [&](std::size_t i) { return static_cast<unsigned char>(bytes[i]); };
    unsigned char lead = byte(at);
    std::size_t needed;
    unsigned char low = 0x80, high = 0xBF; // allowed range of the second byte
    // Leads C2..DF, E0..EF and F0..F4 expect one, two or three continuation bytes, and E0, ED, F0
    // and F4 narrow the second byte's range; any other lead, such as a lone continuation byte, C0,
    // C1 or F5 and up, is a run of one.
    if (lead >= 0xC2 && lead <= 0xDF)
        needed = 1;
    else if (lead >= 0xE0 && lead <= 0xEF) {
        needed = 2;
        if (lead == 0xE0)
            low = 0xA0;
        if (lead == 0xED)
            high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        needed = 3;
        if (lead == 0xF0)
            low = 0x90;
        if (lead == 0xF4)
            high = 0x8F;
    } else
        return 1;
    std::size_t length = 1;
    // Counts the lead plus each following byte that fits, stopping at the first misfit or the end
    // of the text: E0 80 stops at once because 80 is below A0, giving 1, while a text ending in E2
    // 82 gives 2, so the truncated pair becomes one replacement.
    for (; length <= needed && at + length < bytes.size(); ++length) {
        unsigned char next = byte(at + length);
        bool fits = length == 1 ? next >= low && next <= high : next >= 0x80 && next <= 0xBF;
        if (!fits)
            break;
    }
    return length;
}

}

std::string path_text(std::string_view bytes)
{
    std::string out;
    out.reserve(bytes.size());
    std::size_t at = 0;
    while (at < bytes.size()) {
        if (std::size_t length = platform::text::utf8_sequence_length(bytes, at); length > 0) {
            out.append(bytes.substr(at, length));
            at += length;
        } else {
            out.append(kReplacement);
            at += invalid_run(bytes, at);
        }
    }
    return out;
}

void write_json(platform::json::Writer& writer, ModelStatus const& status)
{
    writer.begin_object();
    writer.key("downloaded");
    writer.boolean(status.downloaded);
    writer.key("model_path");
    writer.string(status.model_path);
    writer.end_object();
}

app::Result<ModelStatus> check_model_status(app::Context&)
{
    auto folder = ModelManager::model_dir();
    bool downloaded = ModelManager::is_downloaded();
    return ModelStatus { downloaded, path_text(folder.native()) };
}

app::Result<ModelStatus> check_ner_model_status(app::Context&)
{
    auto folder = NerModelManager::model_dir();
    bool downloaded = NerModelManager::is_downloaded();
    return ModelStatus { downloaded, path_text(folder.native()) };
}

app::Result<std::string> download_model(app::Context& context)
{
    auto folder = ModelManager::download(progress_events(context, "model-download-progress"), locations_for(context));
    if (!folder)
        return app::make_error(ErrorKind::ModelDownload, "Model download failed: {}", folder.error());
    return path_text(folder->native());
}

app::Result<std::string> download_ner_model(app::Context& context)
{
    auto folder = NerModelManager::download(progress_events(context, "ner-model-download-progress"), locations_for(context));
    if (!folder)
        return app::make_error(ErrorKind::ModelDownload, "NER model download failed: {}", folder.error());
    return path_text(folder->native());
}

}
