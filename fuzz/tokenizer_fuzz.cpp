// libFuzzer target over tokenizer encode: any bytes, under several truncation and padding
// settings and a file with every pattern-based step, must give an error or an encoding whose
// ranges lie inside the text on character boundaries, never a crash.
// The first byte picks the settings; the rest is the text. A first byte of 0xFF makes the
// rest a tokenizer.json instead: loading it must fail cleanly or give a working tokenizer.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "platform/text.hpp"
#include "platform/tokenizer/tokenizer.hpp"

namespace {

using platform::tokenizer::Tokenizer;

// Every supported component, on a small vocabulary (and the MiniLM file of tests/fixtures when run from the checkout).
constexpr char kPatternFile[] = R"json({
  "added_tokens": [{"id": 1, "content": "[CLS]", "special": true}, {"id": 2, "content": "[SEP]", "special": true},
                   {"id": 9, "content": "xyz", "special": false, "normalized": true}],
  "normalizer": {"type": "Sequence", "normalizers": [
    {"type": "Replace", "pattern": {"Regex": "[0-9]+"}, "content": "0"},
    {"type": "Replace", "pattern": {"String": "&"}, "content": " and "},
    {"type": "BertNormalizer", "clean_text": true, "handle_chinese_chars": true, "strip_accents": null, "lowercase": true}]},
  "pre_tokenizer": {"type": "Sequence", "pretokenizers": [
    {"type": "Split", "pattern": {"Regex": "\\s+|(?=[,.])"}, "behavior": "MergedWithNext", "invert": false},
    {"type": "Whitespace"}, {"type": "BertPreTokenizer"}]},
  "post_processor": {"type": "TemplateProcessing",
    "single": [{"SpecialToken": {"id": "[CLS]", "type_id": 0}}, {"Sequence": {"id": "A", "type_id": 0}}, {"SpecialToken": {"id": "[SEP]", "type_id": 0}}],
    "special_tokens": {"[CLS]": {"id": "[CLS]", "ids": [1], "tokens": ["[CLS]"]}, "[SEP]": {"id": "[SEP]", "ids": [2], "tokens": ["[SEP]"]}}},
  "model": {"type": "WordPiece", "unk_token": "[UNK]", "continuing_subword_prefix": "##", "max_input_chars_per_word": 12,
    "vocab": {"[UNK]": 0, "[CLS]": 1, "[SEP]": 2, "a": 3, "##a": 4, "the": 5, "##s": 6, "and": 7, "0": 8, "xyz": 9, "e": 10, "##e": 11}}
})json";

std::string read(char const* path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

std::vector<Tokenizer> const& tokenizers()
{
    static std::vector<Tokenizer> const all = [] {
        std::vector<Tokenizer> out;
        auto patterns = Tokenizer::from_json(kPatternFile);
        if (!patterns)
            std::abort();
        out.push_back(*patterns);
        std::string minilm = read("tests/fixtures/tokenizers/all-MiniLM-L6-v2/tokenizer.json");
        if (auto loaded = Tokenizer::from_json(minilm))
            out.push_back(*loaded);
        return out;
    }();
    return all;
}

}

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size)
{
    if (size == 0)
        return 0;
    unsigned choice = data[0];
    std::string_view text(reinterpret_cast<char const*>(data + 1), size - 1);
    if (choice == 0xFF) {
        if (auto loaded = Tokenizer::from_json(text)) {
            for (std::string_view sample : { "Hello, world! 12 & 34 [CLS] caf\xc3\xa9", "", "   " }) {
                auto encoding = loaded->encode(sample);
                if (encoding && encoding->ids.size() != encoding->offsets.size())
                    std::abort();
            }
        }
        return 0;
    }
    Tokenizer tokenizer = tokenizers()[choice % tokenizers().size()];
    if (choice & 2) {
        if (!tokenizer.set_truncation({ .max_length = 2 + (choice >> 4), .direction = (choice & 4) ? platform::tokenizer::Direction::Left : platform::tokenizer::Direction::Right }))
            std::abort();
    } else {
        tokenizer.no_truncation();
    }
    if (choice & 8)
        tokenizer.set_padding({ .fixed_length = 16, .pad_to_multiple_of = 3 });
    else
        tokenizer.no_padding();

    std::vector<std::string_view> batch { text, text.substr(0, text.size() / 2) };
    for (std::string_view one : batch) {
        auto encoding = tokenizer.encode(one);
        if (!encoding) {
            if (platform::text::is_valid_utf8(one))
                std::abort(); // only malformed text may fail with these files
            continue;
        }
        if (encoding->ids.size() != encoding->offsets.size() || encoding->ids.size() != encoding->attention_mask.size())
            std::abort();
        for (auto span : encoding->offsets) {
            if (span.start > span.end || span.end > one.size())
                std::abort();
            if (!platform::text::is_valid_utf8(one.substr(span.start, span.end - span.start)))
                std::abort();
        }
    }
    return 0;
}
