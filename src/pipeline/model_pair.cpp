/*
 * Opens a model folder's pair of files, reads such files into memory under the kMaxModelFileBytes
 * limit, and checks that an ONNX session has the inputs and output rank the loaders need.
 * ModelPair::open takes descriptors for model.onnx and tokenizer.json in one pass over the folder
 * and keeps any open failure in the Entry, so the error surfaces only when read_model or
 * read_tokenizer runs. read serves both those methods and read_file, and open_session and
 * unusable_output check a session built from the bytes.
 */
#include "pipeline/model_pair.hpp"

#include <algorithm>
#include <cerrno>
#include <optional>
#include <system_error>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include "platform/onnx/session.hpp"

namespace pipeline {

namespace fs = std::filesystem;

namespace {

constexpr char kModelFile[] = "model.onnx";
constexpr char kTokenizerFile[] = "tokenizer.json";

std::string system_text(int error_number)
{
    return std::generic_category().message(error_number);
}

// The size in the message is the stat size or the byte count reached while reading, whichever
// tripped the limit.
std::unexpected<std::string> too_large(fs::path const& path, std::uint64_t size)
{
    return std::unexpected(fmt::format("cannot read {}: {} bytes, more than the limit of {} bytes", path.string(), size, kMaxModelFileBytes));
}

// Opening a FIFO for reading waits for a writer, and a terminal would become ours: never.
constexpr int kOpenFlags = O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY;

// None when there is no entry of that name; else the open file, or why it did not open.
std::optional<std::pair<int, int>> open_in(int folder, char const* name)
{
    int fd = ::openat(folder, name, kOpenFlags);
    if (fd >= 0)
        return std::pair { fd, 0 };
    int error = errno;
    struct stat metadata {};
    // Flag 0 makes fstatat follow links, so a dangling link reports "no entry" rather than an open
    // failure.
    if (::fstatat(folder, name, &metadata, 0) != 0)
        return std::nullopt;
    return std::pair { -1, error };
}

}

ModelPair::ModelPair(fs::path folder, Entry model, Entry tokenizer)
    : m_model_path(folder / kModelFile)
    , m_tokenizer_path(folder / kTokenizerFile)
    , m_model(model)
    , m_tokenizer(tokenizer)
{
}

ModelPair::ModelPair(ModelPair&& other) noexcept
    : m_model_path(std::move(other.m_model_path))
    , m_tokenizer_path(std::move(other.m_tokenizer_path))
    , m_model(std::exchange(other.m_model, {}))
    , m_tokenizer(std::exchange(other.m_tokenizer, {}))
{
}

ModelPair::~ModelPair()
{
    for (Entry const& entry : { m_model, m_tokenizer }) {
        if (entry.fd >= 0)
            ::close(entry.fd);
    }
}

// Only a missing entry yields an error here: a name that exists but cannot be opened is kept as an
// Entry with fd below 0 and its errno.
std::expected<ModelPair, PairFile> ModelPair::open(fs::path const& folder)
{
    // O_PATH: the folder only has to be searchable, as for a lookup by path.
    int dir = ::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0)
        return std::unexpected(PairFile::Model);
    auto model = open_in(dir, kModelFile);
    std::optional<std::pair<int, int>> tokenizer;
    // The tokenizer is looked up only when the model entry exists, so a folder lacking both
    // reports Model.
    if (model)
        tokenizer = open_in(dir, kTokenizerFile);
    ::close(dir);
    if (!model)
        return std::unexpected(PairFile::Model);
    // A model descriptor already open must be closed here, since no ModelPair will own it.
    if (!tokenizer) {
        if (model->first >= 0)
            ::close(model->first);
        return std::unexpected(PairFile::Tokenizer);
    }
    return ModelPair(folder, { model->first, model->second }, { tokenizer->first, tokenizer->second });
}

platform::Expected<std::string> ModelPair::read_model() const
{
    return read(m_model, m_model_path);
}

platform::Expected<std::string> ModelPair::read_tokenizer() const
{
    return read(m_tokenizer, m_tokenizer_path);
}

platform::Expected<std::string> ModelPair::read_file(fs::path const& path)
{
    Entry entry;
    entry.fd = ::open(path.c_str(), kOpenFlags);
    // errno is taken at once, before read or close can overwrite it.
    entry.error = entry.fd < 0 ? errno : 0;
    auto bytes = read(entry, path);
    if (entry.fd >= 0)
        ::close(entry.fd);
    return bytes;
}

platform::Expected<std::string> ModelPair::read(Entry const& entry, fs::path const& path)
{
    if (entry.fd < 0)
        return std::unexpected(fmt::format("cannot open {}: {}", path.string(), system_text(entry.error)));
    struct stat metadata {};
    if (::fstat(entry.fd, &metadata) != 0)
        return std::unexpected(fmt::format("cannot read {}: {}", path.string(), system_text(errno)));
    if (!S_ISREG(metadata.st_mode))
        return std::unexpected(fmt::format("cannot read {}: not a regular file", path.string()));
    // A negative st_size is treated as 0; that file then goes entirely through the growth path
    // below.
    auto const size = static_cast<std::uint64_t>(std::max<off_t>(metadata.st_size, 0));
    if (size > kMaxModelFileBytes)
        return too_large(path, size);
    // Read into the string itself (a model is hundreds of megabytes); pread from 0, so the
    // descriptor can be read again. A file that grows meanwhile is read on, to the limit.
    std::string bytes(static_cast<std::size_t>(size), '\0');
    std::size_t filled = 0;
    char probe[4096];
    // Reads until pread returns 0. While the string still has room, bytes land in it directly;
    // once it is full, a 4096-byte probe tests whether the file goes on.
    while (true) {
        bool full = filled == bytes.size();
        char* into = full ? probe : bytes.data() + filled;
        std::size_t room = full ? sizeof probe : bytes.size() - filled;
        ssize_t count = ::pread(entry.fd, into, room, static_cast<off_t>(filled));
        if (count < 0 && errno == EINTR)
            continue;
        if (count < 0)
            return std::unexpected(fmt::format("cannot read {}: {}", path.string(), system_text(errno)));
        if (count == 0)
            break;
        // Growth example: a file stat reports as 0 bytes but yields 5000. The first probe brings
        // 4096, so filled is 4096 and the string grows to min(4096 + 4096, limit + 1) = 8192. The
        // next read adds 904, and a final read returns 0, so the result is trimmed to 5000.
        if (full) {
            if (filled + static_cast<std::size_t>(count) > kMaxModelFileBytes)
                return too_large(path, filled + static_cast<std::size_t>(count));
            bytes.resize(filled);
            bytes.append(probe, static_cast<std::size_t>(count));
            filled += static_cast<std::size_t>(count);
            // Capacity at least doubles (by 4096 or more) but never exceeds limit + 1 bytes.
            bytes.resize(std::min<std::size_t>(filled + std::max(filled, sizeof probe), kMaxModelFileBytes + 1));
        } else {
            filled += static_cast<std::size_t>(count);
        }
    }
    bytes.resize(filled);
    return bytes;
}

std::optional<std::string> missing_inputs(platform::onnx::Session const& session)
{
    auto const& inputs = session.input_names();
    for (char const* name : { "input_ids", "attention_mask" }) {
        if (std::ranges::find(inputs, name) == inputs.end())
            return fmt::format("the model has no input `{}`", name);
    }
    return std::nullopt;
}

platform::Expected<platform::onnx::Session> open_session(std::string model, platform::onnx::SessionOptions const& options)
{
    auto session = platform::onnx::Session::from_bytes(std::move(model), options);
    if (!session)
        return session;
    if (auto missing = missing_inputs(*session))
        return std::unexpected(std::move(*missing));
    return session;
}

std::optional<std::string> unusable_output(platform::onnx::Session const& session, ModelKind kind)
{
    if (session.output_names().empty())
        return std::string("the model has no outputs");
    // A session with no output shapes counts as rank 0, which neither kind accepts.
    std::size_t const rank = session.output_shapes().empty() ? 0 : session.output_shapes().front().size();
    // The named-entity model needs rank 3; for example, a rank-2 first output passes for the
    // embedder but fails for NamedEntity.
    bool const fits = kind == ModelKind::NamedEntity ? rank == 3 : rank == 2 || rank == 3;
    if (fits)
        return std::nullopt;
    return fmt::format("the model's first output `{}` has {} dimensions, not {}", session.output_names().front(), rank,
        kind == ModelKind::NamedEntity ? "3" : "2 or 3");
}

}
