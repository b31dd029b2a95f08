#pragma once
// The two files of a model folder, "model.onnx" and "tokenizer.json", opened through one
// descriptor of the folder. A download puts a new pair in the folder's place in one step
// (model_download.hpp); both files are opened at once relative to the same folder, so a
// loader reads the old pair or the new one, never one file of each, however long it takes
// between reading the first and the second.
//
// Only regular files of at most kMaxModelFileBytes are read: a FIFO, a device or a folder in
// a file's place fails when read (opening never waits, and never makes a terminal ours), and
// so does a file past the limit, before anything is read.
//   auto pair = ModelPair::open(folder);           // or which file is missing
//   auto bytes = TRY(pair->read_model());          // then read_tokenizer()
//   auto session = TRY(open_session(std::move(bytes), options)); // as the loaders need it

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>

#include "platform/expected.hpp"

namespace platform::onnx {
class Session;
class SessionOptions;
}

namespace pipeline {

// A model file is one ONNX protobuf, which cannot exceed 2 GiB; nothing larger is read or
// downloaded, announced or not.
inline constexpr std::uint64_t kMaxModelFileBytes = std::uint64_t { 2 } << 30;

enum class PairFile {
    Model,
    Tokenizer,
};

class ModelPair {
public:
    // Opens `folder` and both files in it. An entry counts as present when its metadata can be
    // read (a dangling link does not; a folder of that name does, and fails when read); the
    // model is looked for first, and a folder that cannot be opened has no model.
    static std::expected<ModelPair, PairFile> open(std::filesystem::path const& folder);

    ~ModelPair();
    ModelPair(ModelPair&& other) noexcept;
    ModelPair& operator=(ModelPair&&) = delete;
    ModelPair(ModelPair const&) = delete;
    ModelPair& operator=(ModelPair const&) = delete;

    // The whole file as opened; the error names the path and the reason: the system's, or
    // "not a regular file", or its size past the limit.
    platform::Expected<std::string> read_model() const;
    platform::Expected<std::string> read_tokenizer() const;

    // One file by the same rules, for a file outside a pair (a download being checked).
    static platform::Expected<std::string> read_file(std::filesystem::path const& path);

    std::filesystem::path const& model_path() const { return m_model_path; }
    std::filesystem::path const& tokenizer_path() const { return m_tokenizer_path; }

private:
    // A present file: its descriptor, or the errno that kept it from opening.
    struct Entry {
        int fd = -1;
        int error = 0;
    };
    ModelPair(std::filesystem::path folder, Entry model, Entry tokenizer);
    static platform::Expected<std::string> read(Entry const& entry, std::filesystem::path const& path);

    std::filesystem::path m_model_path;
    std::filesystem::path m_tokenizer_path;
    Entry m_model;
    Entry m_tokenizer;
};

// Both models are fed "input_ids" and "attention_mask": why the session lacks one, if it does.
std::optional<std::string> missing_inputs(platform::onnx::Session const& session);

// The session as the loaders open it: from the model file's bytes (Session::from_bytes, so a
// model with external data is refused), with both of the inputs above.
platform::Expected<platform::onnx::Session> open_session(std::string model, platform::onnx::SessionOptions const& options);

// The rank the first output of each kind of model has: 3 for the named-entity model (a score
// per token and label), 2 or 3 for the sentence embedder (pooled, or a vector per token).
enum class ModelKind {
    Embedding,
    NamedEntity,
};

// Why the session's declared first output does not have the kind's rank, if it does not.
std::optional<std::string> unusable_output(platform::onnx::Session const& session, ModelKind kind);

}
