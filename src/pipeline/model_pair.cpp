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

namespace pipeline {

namespace fs = std::filesystem;

namespace {

constexpr char kModelFile[] = "model.onnx";
constexpr char kTokenizerFile[] = "tokenizer.json";

std::string system_text(int error_number)
{
    return std::generic_category().message(error_number);
}

// None when there is no entry of that name; else the open file, or why it did not open.
std::optional<std::pair<int, int>> open_in(int folder, char const* name)
{
    int fd = ::openat(folder, name, O_RDONLY | O_CLOEXEC);
    if (fd >= 0)
        return std::pair { fd, 0 };
    int error = errno;
    struct stat metadata {};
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

std::expected<ModelPair, PairFile> ModelPair::open(fs::path const& folder)
{
    // O_PATH: the folder only has to be searchable, as for a lookup by path.
    int dir = ::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0)
        return std::unexpected(PairFile::Model);
    auto model = open_in(dir, kModelFile);
    std::optional<std::pair<int, int>> tokenizer;
    if (model)
        tokenizer = open_in(dir, kTokenizerFile);
    ::close(dir);
    if (!model)
        return std::unexpected(PairFile::Model);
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

platform::Expected<std::string> ModelPair::read(Entry const& entry, fs::path const& path)
{
    if (entry.fd < 0)
        return std::unexpected(fmt::format("cannot open {}: {}", path.string(), system_text(entry.error)));
    struct stat metadata {};
    std::size_t expected = 0;
    if (::fstat(entry.fd, &metadata) == 0 && S_ISREG(metadata.st_mode) && metadata.st_size > 0)
        expected = static_cast<std::size_t>(metadata.st_size);
    // Read into the string itself (a model is hundreds of megabytes); pread from 0, so the
    // descriptor can be read again.
    std::string bytes(expected, '\0');
    std::size_t filled = 0;
    char probe[4096];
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
        if (full) {
            // Longer than it was, or not a regular file: room is made as it comes.
            bytes.resize(filled);
            bytes.append(probe, static_cast<std::size_t>(count));
            filled += static_cast<std::size_t>(count);
            bytes.resize(filled + std::max(filled, sizeof probe));
        } else {
            filled += static_cast<std::size_t>(count);
        }
    }
    bytes.resize(filled);
    return bytes;
}

}
