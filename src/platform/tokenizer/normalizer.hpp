#pragma once
// The "normalizer" of a tokenizer.json: BertNormalizer, Replace (an Oniguruma pattern or a
// literal), or a Sequence of them. Applying one rebuilds the text with its alignment map.

#include <string>
#include <variant>
#include <vector>

#include "platform/expected.hpp"
#include "platform/tokenizer/normalized.hpp"
#include "platform/tokenizer/onig_pattern.hpp"

namespace platform::tokenizer {

class Normalizer {
public:
    struct Bert {
        bool clean_text = true;
        bool handle_chinese_chars = true;
        bool strip_accents = true; // the file's null means: as `lowercase`
        bool lowercase = true;
    };
    struct Replace {
        Pattern pattern;
        std::string content;
    };
    struct Sequence {
        std::vector<Normalizer> steps;
    };

    explicit Normalizer(Bert bert)
        : m_step(bert)
    {
    }
    explicit Normalizer(Replace replace)
        : m_step(std::move(replace))
    {
    }
    explicit Normalizer(Sequence sequence)
        : m_step(std::move(sequence))
    {
    }

    // Fails only when a pattern search fails.
    Expected<void> apply(NormalizedText& text) const;

private:
    std::variant<Bert, Replace, Sequence> m_step;
};

}
