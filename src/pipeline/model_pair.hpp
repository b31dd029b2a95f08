#pragma once
// The two files of a model folder, "model.onnx" and "tokenizer.json", opened through one
// descriptor of the folder. A download puts a new pair in the folder's place in one step
// (model_download.hpp); both files are opened at once relative to the same folder, so a
// loader reads the old pair or the new one, never one file of each, however long it takes
// between reading the first and the second.
//   auto pair = ModelPair::open(folder);           // or which file is missing
//   auto bytes = TRY(pair->read_model());          // then read_tokenizer()

#include <expected>
#include <filesystem>
#include <string>

#include "platform/expected.hpp"

namespace pipeline {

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

    // The whole file as opened; the error names the path and the system's reason.
    platform::Expected<std::string> read_model() const;
    platform::Expected<std::string> read_tokenizer() const;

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

}
