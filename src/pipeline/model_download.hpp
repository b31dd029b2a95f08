#pragma once
// Where the two ONNX models live on disk, whether they are there, and their download from the
// model hub. The managers hold no data and cache nothing: every call recomputes the folder and
// looks at the disk again.
//
//   <app folder>/models/minilm-l6-v2/{model.onnx,tokenizer.json}   sentence embeddings
//   <app folder>/models/ner/{model.onnx,tokenizer.json}            named entities
//
// The app folder is the per-user data folder of the application, or "./com.vestriel.app"
// when there is no home. Downloads block the calling thread (network and disk), take no
// lock of the application state and report every failure as a ModelDownload error.
// A model's two files are replaced together: both are received into a staging folder beside
// the model's (each written to "<name>.part" and renamed once whole) and that folder then
// takes the model folder's place in one step, so a reader sees the old pair or the new pair,
// never a mix, also after a crash. A failed download leaves the old pair as it was. A file
// counts only from a 200 with a body, and the new pair replaces the old only once it loads as
// the application will use it: model.onnx opens from its bytes as a single file with the
// inputs "input_ids" and "attention_mask" and a first output of the model's rank (3 for the
// named-entity model, 2 or 3 for the embedder), and the pair then loads through the model's
// own loader (NerScrubber::from_dir, Embedder::create), tokenizer included.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "errors.hpp"
#include "pipeline/model_pair.hpp"
#include "platform/json_writer.hpp"

namespace platform::http {
struct Options;
}

namespace pipeline {

// The hub's scheme and host; the files' paths follow it.
inline constexpr char kModelHub[] = "https://huggingface.co";

// A file larger than kMaxModelFileBytes (model_pair.hpp) is not accepted, announced or not. An
// announced length is also the exact length: more or fewer bytes fail.

// A download that receives no byte for this long has stalled and fails (the total time is
// not limited: a slow line still gets the whole file).
inline constexpr std::chrono::seconds kStallTimeout { 60 };

// Called after every received piece: bytes of the current file so far, and its announced
// length or 0 when none was announced.
using ProgressCallback = std::function<void(std::uint64_t downloaded, std::uint64_t total)>;

// The payload of the progress events: {"downloaded":N,"total":M}.
struct DownloadProgress {
    std::uint64_t downloaded = 0;
    std::uint64_t total = 0;      // the announced length; `downloaded` when none or 0 was announced

    static DownloadProgress of(std::uint64_t downloaded, std::uint64_t announced);
    bool operator==(DownloadProgress const&) const = default;
};

void write_json(platform::json::Writer& writer, DownloadProgress const& progress);

// Where the models are kept and fetched from. The defaults are the application's own.
struct ModelLocations {
    std::filesystem::path app_folder = default_app_folder();
    std::string hub = kModelHub;  // "scheme://host[:port]"; a trailing "/" is ignored

    // The per-user data folder of the application, else "." / "com.vestriel.app".
    static std::filesystem::path default_app_folder();
    // `app_data`, or "./com.vestriel.app" when there is none (no home).
    static std::filesystem::path app_folder_from(std::optional<std::filesystem::path> const& app_data);
};

class ModelManager {
public:
    // <app folder>/models/minilm-l6-v2; never created here.
    static std::filesystem::path model_dir(ModelLocations const& locations = {});

    // Both "model.onnx" (looked at first) and "tokenizer.json" exist in the folder: any kind
    // of entry counts, a dangling link does not.
    static bool is_downloaded(ModelLocations const& locations = {});

    // Fetches both files again (a present model is not skipped) and returns the folder.
    static app::Result<std::filesystem::path> download(ProgressCallback const& progress,
        ModelLocations const& locations = {});

    // Fetches `url` into `destination` with the given client settings; both models use it.
    // Any answer but a 200 with a body fails.
    static app::Result<void> download_file(platform::http::Options const& client, std::string const& url,
        std::filesystem::path const& destination, ProgressCallback const& progress);
};

class NerModelManager {
public:
    // <app folder>/models/ner; never created here.
    static std::filesystem::path model_dir(ModelLocations const& locations = {});
    static bool is_downloaded(ModelLocations const& locations = {});
    static app::Result<std::filesystem::path> download(ProgressCallback const& progress,
        ModelLocations const& locations = {});
};

}
