#include "pipeline/model_download.hpp"

#include <algorithm>
#include <cerrno>
#include <optional>
#include <string_view>
#include <system_error>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include "platform/dirs.hpp"
#include "platform/expected.hpp"
#include "platform/http.hpp"
#include "platform/log.hpp"

namespace pipeline {

namespace {

using app::ErrorKind;
namespace fs = std::filesystem;

constexpr std::string_view kLogTarget = "vestriel_lib::pipeline::model_download";

// What tells the two models apart: their folder, where their files are on the hub, and the
// texts of their own failures.
struct ModelTraits {
    char const* folder;
    char const* repository;
    char const* model_path;      // in the repository
    char const* tokenizer_path;
    char const* create_failure;  // folder, system text
    char const* model_missing;
    char const* tokenizer_missing;
    char const* success;         // folder
};

constexpr ModelTraits kEmbeddingModel {
    "minilm-l6-v2",
    "sentence-transformers/all-MiniLM-L6-v2",
    "onnx/model.onnx",
    "tokenizer.json",
    "Failed to create model directory {}: {}",
    "model.onnx was not found after download",
    "tokenizer.json was not found after download",
    "Model downloaded successfully to {}",
};

constexpr ModelTraits kNerModel {
    "ner",
    "dslim/distilbert-NER",
    "onnx/model.onnx",
    "onnx/tokenizer.json",
    "Failed to create NER model directory {}: {}",
    "NER model.onnx was not found after download",
    "NER tokenizer.json was not found after download",
    "NER model downloaded successfully to {}",
};

constexpr char kModelFile[] = "model.onnx";
constexpr char kTokenizerFile[] = "tokenizer.json";

std::string system_text(int error_number)
{
    return std::generic_category().message(error_number);
}

// Any entry whose metadata can be read counts; stat follows links, so a dangling one does not.
bool entry_exists(fs::path const& path)
{
    struct stat metadata {};
    return ::stat(path.c_str(), &metadata) == 0;
}

fs::path model_dir_of(ModelTraits const& model, ModelLocations const& locations)
{
    return locations.app_folder / "models" / model.folder;
}

bool is_downloaded_in(fs::path const& folder)
{
    return entry_exists(folder / kModelFile) && entry_exists(folder / kTokenizerFile);
}

std::string file_url(std::string_view hub, std::string_view repository, std::string_view path)
{
    while (hub.ends_with('/'))
        hub.remove_suffix(1);
    return fmt::format("{}/{}/resolve/main/{}", hub, repository, path);
}

// Writes `bytes` to "<destination>.part" and renames it over `destination` once the data is
// on disk, so the destination is either the old file or the whole new one. The error is the
// system's text.
platform::Expected<void> replace_file(fs::path const& destination, std::string_view bytes)
{
    fs::path part = destination;
    part += ".part";
    int fd = ::open(part.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0)
        return std::unexpected(system_text(errno));
    int failure = 0;
    while (!bytes.empty()) {
        ssize_t written = ::write(fd, bytes.data(), bytes.size());
        if (written < 0) {
            if (errno == EINTR)
                continue;
            failure = errno;
            break;
        }
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
    if (!failure && ::fsync(fd) != 0)
        failure = errno;
    if (::close(fd) != 0 && !failure)
        failure = errno;
    if (!failure && ::rename(part.c_str(), destination.c_str()) != 0)
        failure = errno;
    if (failure) {
        ::unlink(part.c_str());
        return std::unexpected(system_text(failure));
    }
    return {};
}

app::Result<fs::path> download_model(ModelTraits const& model, ProgressCallback const& progress, ModelLocations const& locations)
{
    fs::path folder = model_dir_of(model, locations);
    std::error_code error;
    fs::create_directories(folder, error);
    if (error)
        return app::make_error(ErrorKind::ModelDownload, fmt::format(fmt::runtime(model.create_failure), folder.string(), error.message()));

    // The client's defaults (no overall time-out, redirects followed), and a plain GET: the
    // files are stored as the hub sends them.
    platform::http::Options client;
    client.accept_encoding = false;
    TRY(ModelManager::download_file(client, file_url(locations.hub, model.repository, model.model_path), folder / kModelFile, progress));
    TRY(ModelManager::download_file(client, file_url(locations.hub, model.repository, model.tokenizer_path), folder / kTokenizerFile, progress));

    if (!entry_exists(folder / kModelFile))
        return app::make_error(ErrorKind::ModelDownload, std::string(model.model_missing));
    if (!entry_exists(folder / kTokenizerFile))
        return app::make_error(ErrorKind::ModelDownload, std::string(model.tokenizer_missing));
    platform::log::info(kLogTarget, "{}", fmt::format(fmt::runtime(model.success), folder.string()));
    return folder;
}

}

DownloadProgress DownloadProgress::of(std::uint64_t downloaded, std::uint64_t announced)
{
    return { downloaded, announced > 0 ? announced : downloaded };
}

void write_json(platform::json::Writer& writer, DownloadProgress const& progress)
{
    writer.begin_object();
    writer.key("downloaded");
    writer.unsigned_integer(progress.downloaded);
    writer.key("total");
    writer.unsigned_integer(progress.total);
    writer.end_object();
}

fs::path ModelLocations::default_app_folder()
{
    return app_folder_from(platform::dirs::app_data_dir());
}

fs::path ModelLocations::app_folder_from(std::optional<fs::path> const& app_data)
{
    if (app_data)
        return *app_data;
    return fs::path(".") / platform::dirs::kAppIdentifier;
}

fs::path ModelManager::model_dir(ModelLocations const& locations)
{
    return model_dir_of(kEmbeddingModel, locations);
}

bool ModelManager::is_downloaded(ModelLocations const& locations)
{
    return is_downloaded_in(model_dir(locations));
}

app::Result<fs::path> ModelManager::download(ProgressCallback const& progress, ModelLocations const& locations)
{
    return download_model(kEmbeddingModel, progress, locations);
}

app::Result<void> ModelManager::download_file(platform::http::Options const& client, std::string const& url,
    fs::path const& destination, ProgressCallback const& progress)
{
    platform::log::info(kLogTarget, "Downloading {} -> {}", url, destination.string());

    std::string buffer;
    std::uint64_t downloaded = 0;
    std::uint64_t total = 0;
    bool head_arrived = false;
    std::optional<long> failed_status;
    std::optional<std::string> receiver_failure; // an exception in our own handlers

    platform::http::StreamHandlers handlers {
        [&](long status, std::optional<std::uint64_t> length) {
            head_arrived = true;
            if (status >= 400 && status <= 599) {
                failed_status = status;
                return false;
            }
            total = length.value_or(0);
            try {
                buffer.reserve(static_cast<std::size_t>(std::min(total, kMaxReservation)));
            } catch (std::exception const& exception) {
                receiver_failure = exception.what();
                return false;
            }
            return true;
        },
        [&](std::string_view piece) {
            try {
                downloaded += piece.size();
                buffer.append(piece);
                if (progress)
                    progress(downloaded, total);
            } catch (std::exception const& exception) {
                receiver_failure = exception.what();
                return false;
            }
            return true;
        },
    };

    auto transfer = platform::http::get_stream(url, handlers, client);
    if (failed_status)
        return app::make_error(ErrorKind::ModelDownload, "HTTP error for {}: {}", url, platform::http::failed_status_text(*failed_status));
    if (receiver_failure)
        return app::make_error(ErrorKind::ModelDownload, "Download stream error: {}", *receiver_failure);
    if (!transfer && head_arrived)
        return app::make_error(ErrorKind::ModelDownload, "Download stream error: {}", transfer.error());
    if (!transfer)
        return app::make_error(ErrorKind::ModelDownload, "HTTP request failed for {}: {}", url, transfer.error());

    if (auto written = replace_file(destination, buffer); !written)
        return app::make_error(ErrorKind::ModelDownload, "Failed to write {}: {}", destination.string(), written.error());
    return {};
}

fs::path NerModelManager::model_dir(ModelLocations const& locations)
{
    return model_dir_of(kNerModel, locations);
}

bool NerModelManager::is_downloaded(ModelLocations const& locations)
{
    return is_downloaded_in(model_dir(locations));
}

app::Result<fs::path> NerModelManager::download(ProgressCallback const& progress, ModelLocations const& locations)
{
    return download_model(kNerModel, progress, locations);
}

}
