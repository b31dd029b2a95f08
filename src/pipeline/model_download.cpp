#include "pipeline/model_download.hpp"

#include <algorithm>
#include <cerrno>
#include <optional>
#include <string_view>
#include <system_error>

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include "platform/dirs.hpp"
#include "platform/expected.hpp"
#include "platform/http.hpp"
#include "platform/log.hpp"
#include "pipeline/embedder.hpp"
#include "pipeline/ner/model_pass.hpp"
#include "platform/onnx/session.hpp"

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
    char const* model_invalid;      // address, why
    char const* tokenizer_invalid;  // address, why
    char const* success;         // folder
    ModelKind kind;
    // Loads a pair from its folder as the application does; the loader's error text otherwise.
    std::optional<std::string> (*load)(fs::path const& folder);
};

template<class Loaded>
std::optional<std::string> fault_of(app::Result<Loaded> const& loaded)
{
    if (loaded)
        return std::nullopt;
    return loaded.error().message();
}

std::optional<std::string> load_embedder(fs::path const& folder) { return fault_of(Embedder::create(folder, 1)); }
std::optional<std::string> load_ner(fs::path const& folder) { return fault_of(NerScrubber::from_dir(folder)); }

constexpr ModelTraits kEmbeddingModel {
    "minilm-l6-v2",
    "sentence-transformers/all-MiniLM-L6-v2",
    "onnx/model.onnx",
    "tokenizer.json",
    "Failed to create model directory {}: {}",
    "model.onnx was not found after download",
    "tokenizer.json was not found after download",
    "model.onnx from {} is not a usable ONNX model: {}",
    "tokenizer.json from {} is not a usable tokenizer: {}",
    "Model downloaded successfully to {}",
    ModelKind::Embedding,
    load_embedder,
};

constexpr ModelTraits kNerModel {
    "ner",
    "dslim/distilbert-NER",
    "onnx/model.onnx",
    "onnx/tokenizer.json",
    "Failed to create NER model directory {}: {}",
    "NER model.onnx was not found after download",
    "NER tokenizer.json was not found after download",
    "NER model.onnx from {} is not a usable ONNX model: {}",
    "NER tokenizer.json from {} is not a usable tokenizer: {}",
    "NER model downloaded successfully to {}",
    ModelKind::NamedEntity,
    load_ner,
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

// A file being received: "<destination>.part", written piece by piece as the body arrives so
// that a model never sits whole in memory, and renamed over the destination only once it is
// complete and on disk. Dropping it unfinished removes the part file.
class PartFile {
public:
    explicit PartFile(fs::path const& destination)
        : m_destination(destination)
        , m_part(fs::path(destination) += ".part")
    {
    }
    ~PartFile()
    {
        if (m_fd >= 0)
            ::close(m_fd);
        if (m_opened && !m_done)
            ::unlink(m_part.c_str());
    }
    PartFile(PartFile const&) = delete;
    PartFile& operator=(PartFile const&) = delete;

    // The errors are the system's texts.
    platform::Expected<void> open()
    {
        m_fd = ::open(m_part.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
        if (m_fd < 0)
            return std::unexpected(system_text(errno));
        m_opened = true;
        return {};
    }

    platform::Expected<void> write(std::string_view bytes)
    {
        while (!bytes.empty()) {
            ssize_t written = ::write(m_fd, bytes.data(), bytes.size());
            if (written < 0) {
                if (errno == EINTR)
                    continue;
                return std::unexpected(system_text(errno));
            }
            bytes.remove_prefix(static_cast<std::size_t>(written));
        }
        return {};
    }

    platform::Expected<void> commit()
    {
        if (!m_opened)
            TRY(open());
        int failure = ::fsync(m_fd) != 0 ? errno : 0;
        if (::close(m_fd) != 0 && !failure)
            failure = errno;
        m_fd = -1;
        if (!failure && ::rename(m_part.c_str(), m_destination.c_str()) != 0)
            failure = errno;
        if (failure)
            return std::unexpected(system_text(failure));
        m_done = true;
        return {};
    }

private:
    fs::path m_destination;
    fs::path m_part;
    int m_fd = -1;
    bool m_opened = false;
    bool m_done = false;
};

// Makes sure that a folder's entries (the renames into it) are on disk.
void sync_folder(fs::path const& folder)
{
    int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        (void)::fsync(fd);
        ::close(fd);
    }
}

// The prefix of a model's staging folders beside its own: ".minilm-l6-v2.incoming-".
std::string staging_prefix(ModelTraits const& model) { return fmt::format(".{}.incoming-", model.folder); }

// Staging folders left by a run that was killed (before or after its swap) hold nothing that
// counts: they are removed before a new run.
void remove_stale_staging(ModelTraits const& model, fs::path const& models)
{
    std::error_code error;
    std::string prefix = staging_prefix(model);
    for (fs::directory_iterator it(models, error), end; !error && it != end; it.increment(error)) {
        if (it->path().filename().string().starts_with(prefix)) {
            std::error_code ignored;
            fs::remove_all(it->path(), ignored);
        }
    }
}

// Puts the complete pair in `staging` in place of `folder` in one step, so a reader sees the
// old pair or the new one, never a mix; afterwards `staging` holds the old pair. Where the
// file system cannot exchange two folders, the old one is moved aside first: a reader (or a
// crash) in between sees no model, which counts as not downloaded.
platform::Expected<void> swap_in(fs::path const& staging, fs::path const& folder)
{
    if (::renameat2(AT_FDCWD, staging.c_str(), AT_FDCWD, folder.c_str(), RENAME_EXCHANGE) == 0)
        return {};
    int exchange_failure = errno;
    if (exchange_failure != EINVAL && exchange_failure != ENOSYS && exchange_failure != ENOTSUP && exchange_failure != ENOENT)
        return std::unexpected(system_text(exchange_failure));
    fs::path aside = fs::path(staging) += ".old";
    bool moved_aside = exchange_failure != ENOENT && ::rename(folder.c_str(), aside.c_str()) == 0;
    if (exchange_failure != ENOENT && !moved_aside)
        return std::unexpected(system_text(errno));
    if (::rename(staging.c_str(), folder.c_str()) != 0) {
        int failure = errno;
        if (moved_aside)
            (void)::rename(aside.c_str(), folder.c_str());
        return std::unexpected(system_text(failure));
    }
    if (moved_aside)
        (void)::rename(aside.c_str(), staging.c_str());
    return {};
}

// A hub (or a proxy or portal on the way) can answer 200 with something other than the file:
// an error or login page, a truncated JSON, or a model the application cannot use. A received
// model must open as the loaders open it (from its bytes, single-file only) with the inputs
// they give and the output rank they read before the tokenizer is fetched; the pair must then
// load as the application loads it before it may replace a working pair.
std::optional<std::string> model_fault(fs::path const& file, ModelKind kind)
{
    auto bytes = ModelPair::read_file(file);
    if (!bytes)
        return bytes.error();
    auto options = platform::onnx::SessionOptions::create(1);
    if (!options)
        return options.error();
    auto session = open_session(std::move(*bytes), *options);
    if (!session)
        return session.error();
    return unusable_output(*session, kind);
}

app::Result<fs::path> download_model(ModelTraits const& model, ProgressCallback const& progress, ModelLocations const& locations)
{
    fs::path folder = model_dir_of(model, locations);
    std::error_code error;
    fs::create_directories(folder, error);
    if (error)
        return app::make_error(ErrorKind::ModelDownload, fmt::format(fmt::runtime(model.create_failure), folder.string(), error.message()));

    // Both files arrive in a staging folder beside the model's and replace the old pair
    // together, so an interrupted download leaves the old pair whole.
    fs::path models = folder.parent_path();
    remove_stale_staging(model, models);
    std::string pattern = (models / (staging_prefix(model) + "XXXXXX")).string();
    if (!::mkdtemp(pattern.data()))
        return app::make_error(ErrorKind::ModelDownload, fmt::format(fmt::runtime(model.create_failure), pattern, system_text(errno)));
    fs::path staging = pattern;
    struct RemoveStaging {
        fs::path const& path;
        ~RemoveStaging()
        {
            std::error_code ignored;
            fs::remove_all(path, ignored);
        }
    } remove_staging { staging };

    // The client's defaults (no overall time-out, redirects followed), a plain GET (the files
    // are stored as the hub sends them), and a limit on silence: a transfer that receives
    // nothing for this long has stalled, however long the whole file takes.
    platform::http::Options client;
    client.accept_encoding = false;
    client.stall_timeout = kStallTimeout;
    std::string model_url = file_url(locations.hub, model.repository, model.model_path);
    TRY(ModelManager::download_file(client, model_url, staging / kModelFile, progress));
    if (auto fault = model_fault(staging / kModelFile, model.kind))
        return app::make_error(ErrorKind::ModelDownload, fmt::format(fmt::runtime(model.model_invalid), model_url, *fault));
    std::string tokenizer_url = file_url(locations.hub, model.repository, model.tokenizer_path);
    TRY(ModelManager::download_file(client, tokenizer_url, staging / kTokenizerFile, progress));
    // The model passed on its own: what fails now is the tokenizer, or the two together.
    if (auto fault = model.load(staging))
        return app::make_error(ErrorKind::ModelDownload, fmt::format(fmt::runtime(model.tokenizer_invalid), tokenizer_url, *fault));
    sync_folder(staging);

    if (auto swapped = swap_in(staging, folder); !swapped)
        return app::make_error(ErrorKind::ModelDownload, "Failed to write {}: {}", folder.string(), swapped.error());
    sync_folder(models);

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

    PartFile file(destination);
    std::uint64_t downloaded = 0;
    std::uint64_t total = 0;
    std::optional<std::uint64_t> announced;
    bool head_arrived = false;
    std::optional<long> failed_status;
    std::optional<std::string> stream_failure; // the body broke our own rules
    std::optional<std::string> write_failure;
    std::optional<std::string> receiver_failure; // an exception in our own handlers

    platform::http::StreamHandlers handlers {
        [&](long status, std::optional<std::uint64_t> length) {
            head_arrived = true;
            // Only a 200 carries the file: a 204, or a redirect without a Location (which
            // is not followed), carries something else or nothing.
            if (status != 200) {
                failed_status = status;
                return false;
            }
            announced = length;
            total = length.value_or(0);
            if (total > kMaxModelFileBytes) {
                stream_failure = fmt::format("{} announced {} bytes, more than the limit of {} bytes", url, total, kMaxModelFileBytes);
                return false;
            }
            if (auto opened = file.open(); !opened) {
                write_failure = opened.error();
                return false;
            }
            return true;
        },
        [&](std::string_view piece) {
            try {
                downloaded += piece.size();
                if (announced && downloaded > *announced) {
                    stream_failure = fmt::format("{} sent more than the {} bytes it announced", url, *announced);
                    return false;
                }
                if (downloaded > kMaxModelFileBytes) {
                    stream_failure = fmt::format("{} sent more than the limit of {} bytes", url, kMaxModelFileBytes);
                    return false;
                }
                if (auto written = file.write(piece); !written) {
                    write_failure = written.error();
                    return false;
                }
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
    if (failed_status && *failed_status >= 400 && *failed_status <= 599)
        return app::make_error(ErrorKind::ModelDownload, "HTTP error for {}: {}", url, platform::http::failed_status_text(*failed_status));
    if (failed_status)
        return app::make_error(ErrorKind::ModelDownload, "HTTP error for {}: status {}, not 200 with the file", url, *failed_status);
    if (write_failure)
        return app::make_error(ErrorKind::ModelDownload, "Failed to write {}: {}", destination.string(), *write_failure);
    if (stream_failure)
        return app::make_error(ErrorKind::ModelDownload, "Download stream error: {}", *stream_failure);
    if (receiver_failure)
        return app::make_error(ErrorKind::ModelDownload, "Download stream error: {}", *receiver_failure);
    if (!transfer && head_arrived)
        return app::make_error(ErrorKind::ModelDownload, "Download stream error: {}", transfer.error());
    if (!transfer)
        return app::make_error(ErrorKind::ModelDownload, "HTTP request failed for {}: {}", url, transfer.error());
    if (announced && downloaded != *announced)
        return app::make_error(ErrorKind::ModelDownload, "Download stream error: {} sent {} of the {} bytes it announced", url, downloaded, *announced);
    if (downloaded == 0)
        return app::make_error(ErrorKind::ModelDownload, "HTTP error for {}: an empty body, not the file", url);

    if (auto written = file.commit(); !written)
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
