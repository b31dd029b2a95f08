/*
 * Checks that a model folder holds both files by path, naming the first one missing in a Scrub
 * error; the scrubbing call leaves the e-mail as it is.
 */
#include "pipeline/ner.hpp"

namespace pipeline {

app::Result<std::unique_ptr<NerScrubber>> NerScrubber::from_dir(std::filesystem::path const& folder)
{
    auto model = folder / "model.onnx";
    auto tokenizer = folder / "tokenizer.json";
    std::error_code error;
    // The error_code overload does not throw: a check that fails counts as missing. The model is
    // checked first, so a folder lacking both reports the model.
    if (!std::filesystem::exists(model, error))
        return app::make_error(app::ErrorKind::Scrub, "NER model not found at {}. Download it first.", model.string());
    if (!std::filesystem::exists(tokenizer, error))
        return app::make_error(app::ErrorKind::Scrub, "NER tokenizer not found at {}. Download it first.", tokenizer.string());
    // FIXME: the model session and the tokenizer are the named-entity pass's next step.
    return app::make_error(app::ErrorKind::Scrub, "Failed to create NER ONNX session: the named-entity model is not built yet");
}

app::Result<void> NerScrubber::enhance_scrubbing_with_raw(ScrubbedEmail&, std::string_view, std::string_view)
{
    return {};
}

}
