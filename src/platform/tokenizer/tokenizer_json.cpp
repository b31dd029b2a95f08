/*
 * Builds the tokenizer stages from a strictly parsed tokenizer.json, reading the model first, then
 * the normalizer, added tokens, pre-tokenizer, post-processor, truncation and padding. Small
 * helpers (member, text_of, flag_of, number_of) type-check each value and build error messages
 * that carry a dotted path such as `model.vocab.foo`. Missing or null optional fields take fixed
 * defaults, and the recursive Sequence readers stop at depth 8. The normalizer is read before the
 * added tokens because normalized added tokens are run through it.
 */
#include "platform/tokenizer/tokenizer_json.hpp"

#include <fmt/format.h>

namespace platform::tokenizer {

namespace {

using json::Value;

std::string kind_of(Value const& value)
{
    return json::describe(value);
}

// Has three outcomes: an error when the container is not an object, nullptr when the key is
// absent, and otherwise a pointer into the parsed document, usable only while that document lives.
Expected<Value const*> member(Value const& object, std::string_view where, std::string_view key)
{
    if (!object.is_object())
        return std::unexpected(fmt::format("{}: expected an object, got {}", where, kind_of(object)));
    auto found = object.find(key);
    if (found == object.end())
        return nullptr;
    return &*found;
}

// A missing or null key yields the fallback when one is given and an error otherwise; any other
// non-string value is an error, never converted.
Expected<std::string> text_of(Value const& object, std::string_view where, std::string_view key, std::optional<std::string> fallback = {})
{
    Value const* value = TRY(member(object, where, key));
    if (!value || value->is_null()) {
        if (fallback)
            return *fallback;
        return std::unexpected(fmt::format("{}: missing `{}`", where, key));
    }
    if (!value->is_string())
        return std::unexpected(fmt::format("{}.{}: expected a string, got {}", where, key, kind_of(*value)));
    return value->get<std::string>();
}

// Same rules as text_of, for booleans: absent or null takes the fallback, and a number or string
// is refused rather than read as true or false.
Expected<bool> flag_of(Value const& object, std::string_view where, std::string_view key, bool fallback)
{
    Value const* value = TRY(member(object, where, key));
    if (!value || value->is_null())
        return fallback;
    if (!value->is_boolean())
        return std::unexpected(fmt::format("{}.{}: expected a boolean, got {}", where, key, kind_of(*value)));
    return value->get<bool>();
}

// Accepts only unsigned JSON integers up to max; negative numbers, fractions and strings fail. The
// message names the value's kind, not the value.
Expected<std::uint64_t> number_from(Value const& value, std::string_view where, std::uint64_t max)
{
    if (!value.is_number_unsigned() || value.get<std::uint64_t>() > max)
        return std::unexpected(fmt::format("{}: expected an integer from 0 to {}, got {}", where, max, kind_of(value)));
    return value.get<std::uint64_t>();
}

// Separates absent or null (empty optional) from present, so each caller decides whether absence
// is an error or takes a default.
Expected<std::optional<std::uint64_t>> number_of(Value const& object, std::string_view where, std::string_view key, std::uint64_t max)
{
    Value const* value = TRY(member(object, where, key));
    if (!value || value->is_null())
        return std::optional<std::uint64_t> {};
    return std::optional<std::uint64_t>(TRY(number_from(*value, fmt::format("{}.{}", where, key), max)));
}

// Ids must fit the uint32_t used for token ids.
constexpr std::uint64_t kMaxId = 0xFFFFFFFFu;
// Lengths, strides and character limits are capped at 1 << 24, which is 16777216.
constexpr std::uint64_t kMaxLength = 1u << 24;

Expected<std::string> type_of(Value const& object, std::string_view where)
{
    return text_of(object, where, "type");
}

// The pattern is an object holding either `String`, matched literally, or `Regex`; when both are
// present, `String` wins because it is checked first.
Expected<Pattern> pattern_of(Value const& object, std::string_view where)
{
    Value const* pattern = TRY(member(object, where, "pattern"));
    if (!pattern)
        return std::unexpected(fmt::format("{}: missing `pattern`", where));
    std::string inner = fmt::format("{}.pattern", where);
    if (TRY(member(*pattern, inner, "String")))
        return Pattern::literal(TRY(text_of(*pattern, inner, "String")));
    if (TRY(member(*pattern, inner, "Regex")))
        return Pattern::regex(TRY(text_of(*pattern, inner, "Regex")));
    return std::unexpected(fmt::format("{}: expected `String` or `Regex`", inner));
}

// depth counts the Sequences enclosing this value; the top-level normalizer is read at 0.
Expected<Normalizer> read_normalizer(Value const& value, std::string_view where, std::size_t depth)
{
    std::string type = TRY(type_of(value, where));
    if (type == "BertNormalizer") {
        Normalizer::Bert bert;
        bert.clean_text = TRY(flag_of(value, where, "clean_text", true));
        bert.handle_chinese_chars = TRY(flag_of(value, where, "handle_chinese_chars", true));
        bert.lowercase = TRY(flag_of(value, where, "lowercase", true));
        // strip_accents defaults to the lowercase value just read, so a file with lowercase false
        // and no strip_accents keeps accents.
        bert.strip_accents = TRY(flag_of(value, where, "strip_accents", bert.lowercase));
        return Normalizer(bert);
    }
    if (type == "Replace") {
        // Each TRY in its own statement: an early return from inside a braced initializer
        // would skip the destructors of the members already built.
        Pattern pattern = TRY(pattern_of(value, where));
        std::string content = TRY(text_of(value, where, "content"));
        return Normalizer(Normalizer::Replace { std::move(pattern), std::move(content) });
    }
    // Refusing deeper nesting bounds the recursion of this reader, whatever the input.
    if (type == "Sequence" && depth >= 8)
        return std::unexpected(fmt::format("{}: sequences nested deeper than 8", where));
    if (type == "Sequence") {
        Value const* list = TRY(member(value, where, "normalizers"));
        if (!list || !list->is_array())
            return std::unexpected(fmt::format("{}: expected a list `normalizers`", where));
        Normalizer::Sequence sequence;
        for (std::size_t i = 0; i < list->size(); ++i)
            sequence.steps.push_back(TRY(read_normalizer((*list)[i], fmt::format("{}.normalizers[{}]", where, i), depth + 1)));
        return Normalizer(std::move(sequence));
    }
    return std::unexpected(fmt::format("unsupported normalizer type `{}`", type));
}

Expected<SplitBehavior> behavior_of(Value const& value, std::string_view where)
{
    // `behavior` has no default, and the name must match one of the five exactly, including case.
    std::string name = TRY(text_of(value, where, "behavior"));
    if (name == "Removed")
        return SplitBehavior::Removed;
    if (name == "Isolated")
        return SplitBehavior::Isolated;
    if (name == "MergedWithPrevious")
        return SplitBehavior::MergedWithPrevious;
    if (name == "MergedWithNext")
        return SplitBehavior::MergedWithNext;
    if (name == "Contiguous")
        return SplitBehavior::Contiguous;
    return std::unexpected(fmt::format("{}: unknown split behavior `{}`", where, name));
}

Expected<PreTokenizer> read_pre_tokenizer(Value const& value, std::string_view where, std::size_t depth)
{
    std::string type = TRY(type_of(value, where));
    if (type == "BertPreTokenizer")
        return PreTokenizer(PreTokenizer::Bert {});
    if (type == "Whitespace")
        return PreTokenizer::whitespace();
    if (type == "Split") {
        Pattern pattern = TRY(pattern_of(value, where));
        SplitBehavior behavior = TRY(behavior_of(value, where));
        // invert defaults to false when absent or null.
        bool invert = TRY(flag_of(value, where, "invert", false));
        return PreTokenizer(PreTokenizer::Split { std::move(pattern), behavior, invert });
    }
    if (type == "Sequence" && depth >= 8)
        return std::unexpected(fmt::format("{}: sequences nested deeper than 8", where));
    if (type == "Sequence") {
        Value const* list = TRY(member(value, where, "pretokenizers"));
        if (!list || !list->is_array())
            return std::unexpected(fmt::format("{}: expected a list `pretokenizers`", where));
        PreTokenizer::Sequence sequence;
        for (std::size_t i = 0; i < list->size(); ++i)
            sequence.steps.push_back(TRY(read_pre_tokenizer((*list)[i], fmt::format("{}.pretokenizers[{}]", where, i), depth + 1)));
        return PreTokenizer(std::move(sequence));
    }
    return std::unexpected(fmt::format("unsupported pre_tokenizer type `{}`", type));
}

// Only WordPiece is accepted. Each vocab value must be an integer id within uint32_t, and
// WordPiece::create then requires unk_token to be in the vocabulary. The defaults are
// max_input_chars_per_word 100, unk_token [UNK] and prefix ##.
Expected<WordPiece> read_model(Value const& value)
{
    std::string type = TRY(type_of(value, "model"));
    if (type != "WordPiece")
        return std::unexpected(fmt::format("unsupported model type `{}`", type));
    Value const* vocab = TRY(member(value, "model", "vocab"));
    if (!vocab || !vocab->is_object())
        return std::unexpected(std::string("model: expected an object `vocab`"));
    std::vector<std::pair<std::string, std::uint32_t>> entries;
    entries.reserve(vocab->size());
    for (auto const& [token, id] : vocab->items())
        entries.emplace_back(token, static_cast<std::uint32_t>(TRY(number_from(id, fmt::format("model.vocab.{}", token), kMaxId))));
    auto max_chars = TRY(number_of(value, "model", "max_input_chars_per_word", kMaxLength));
    std::string unk = TRY(text_of(value, "model", "unk_token", "[UNK]"));
    std::string prefix = TRY(text_of(value, "model", "continuing_subword_prefix", "##"));
    return WordPiece::create(std::move(entries), std::move(unk), std::move(prefix), max_chars.value_or(100));
}

// An absent or null list means no added tokens. `normalized` defaults to the opposite of
// `special`, so special tokens are matched in the raw input unless the file says otherwise.
Expected<std::vector<AddedToken>> read_added_tokens(Value const* value)
{
    std::vector<AddedToken> tokens;
    if (!value || value->is_null())
        return tokens;
    if (!value->is_array())
        return std::unexpected(fmt::format("added_tokens: expected a list, got {}", kind_of(*value)));
    for (std::size_t i = 0; i < value->size(); ++i) {
        Value const& entry = (*value)[i];
        std::string where = fmt::format("added_tokens[{}]", i);
        AddedToken token;
        token.content = TRY(text_of(entry, where, "content"));
        // number_of lets an absent id through as empty, but an added token needs one, so absence
        // is an error here.
        auto id = TRY(number_of(entry, where, "id", kMaxId));
        if (!id)
            return std::unexpected(fmt::format("{}: missing `id`", where));
        token.id = static_cast<std::uint32_t>(*id);
        bool special = TRY(flag_of(entry, where, "special", false));
        token.normalized = TRY(flag_of(entry, where, "normalized", !special));
        // single_word, lstrip and rstrip may only be absent, null or false; the file is refused if
        // any of them is true.
        for (auto option : { "single_word", "lstrip", "rstrip" }) {
            if (TRY(flag_of(entry, where, option, false)))
                return std::unexpected(fmt::format("{}: the added-token option `{}` is not supported", where, option));
        }
        tokens.push_back(std::move(token));
    }
    return tokens;
}

Expected<std::uint32_t> type_id_of(Value const& object, std::string_view where)
{
    // An absent or null type_id means 0.
    return static_cast<std::uint32_t>(TRY(number_of(object, where, "type_id", kMaxId)).value_or(0));
}

// Reads only the `single` template. Each piece is either a Sequence placeholder for the text, with
// its type id, or a SpecialToken whose name is looked up in special_tokens for one or more ids.
// Example: [CLS], the Sequence, then [SEP] becomes three items, with the text in the middle.
Expected<PostProcessor> read_template(Value const& value)
{
    Value const* single = TRY(member(value, "post_processor", "single"));
    if (!single || !single->is_array())
        return std::unexpected(std::string("post_processor: expected a list `single`"));
    Value const* specials = TRY(member(value, "post_processor", "special_tokens"));
    std::vector<PostProcessor::Item> items;
    for (std::size_t i = 0; i < single->size(); ++i) {
        Value const& piece = (*single)[i];
        std::string where = fmt::format("post_processor.single[{}]", i);
        if (Value const* sequence = TRY(member(piece, where, "Sequence"))) {
            std::uint32_t type_id = TRY(type_id_of(*sequence, where + ".Sequence"));
            items.push_back({ true, {}, type_id });
            continue;
        }
        Value const* special = TRY(member(piece, where, "SpecialToken"));
        if (!special)
            return std::unexpected(fmt::format("{}: expected `Sequence` or `SpecialToken`", where));
        std::string name = TRY(text_of(*special, where + ".SpecialToken", "id"));
        // special_tokens may be absent, and then every SpecialToken reference fails as missing.
        Value const* entry = specials ? TRY(member(*specials, "post_processor.special_tokens", name)) : nullptr;
        if (!entry)
            return std::unexpected(fmt::format("post_processor: missing special token `{}`", name));
        std::string inner = fmt::format("post_processor.special_tokens.{}", name);
        Value const* ids = TRY(member(*entry, inner, "ids"));
        if (!ids || !ids->is_array())
            return std::unexpected(fmt::format("{}: expected a list `ids`", inner));
        std::uint32_t type_id = TRY(type_id_of(*special, where + ".SpecialToken"));
        PostProcessor::Item item { false, {}, type_id };
        for (auto const& id : *ids)
            item.ids.push_back(static_cast<std::uint32_t>(TRY(number_from(id, inner + ".ids", kMaxId))));
        items.push_back(std::move(item));
    }
    return PostProcessor(std::move(items));
}

// Reads a [token, id] pair: the token is only checked to be a string, and the id is the part used.
Expected<std::uint32_t> bert_token_id(Value const& value, std::string_view key)
{
    Value const* pair = TRY(member(value, "post_processor", key));
    if (!pair || !pair->is_array() || pair->size() != 2 || !(*pair)[0].is_string())
        return std::unexpected(fmt::format("post_processor: expected `{}` as [token, id]", key));
    return static_cast<std::uint32_t>(TRY(number_from((*pair)[1], fmt::format("post_processor.{}", key), kMaxId)));
}

Expected<PostProcessor> read_post_processor(Value const& value)
{
    std::string type = TRY(type_of(value, "post_processor"));
    if (type == "TemplateProcessing")
        return read_template(value);
    if (type == "BertProcessing") {
        std::uint32_t cls = TRY(bert_token_id(value, "cls"));
        std::uint32_t sep = TRY(bert_token_id(value, "sep"));
        // BertProcessing becomes the template [cls] text [sep], with every type id 0.
        return PostProcessor({ { false, { cls }, 0 }, { true, {}, 0 }, { false, { sep }, 0 } });
    }
    return std::unexpected(fmt::format("unsupported post_processor type `{}`", type));
}

Expected<Direction> direction_of(Value const& value, std::string_view where)
{
    // An absent or null direction means Right; any other name than Right or Left is refused.
    std::string name = TRY(text_of(value, where, "direction", "Right"));
    if (name == "Right")
        return Direction::Right;
    if (name == "Left")
        return Direction::Left;
    return std::unexpected(fmt::format("{}: unknown direction `{}`", where, name));
}

}

// A null value turns truncation off. max_length is required; the defaults are stride 0, strategy
// LongestFirst and direction Right. Checks against the post-processor's added tokens come later,
// in Tokenizer::set_truncation.
Expected<std::optional<Truncation>> read_truncation(Value const& value)
{
    if (value.is_null())
        return std::optional<Truncation> {};
    Truncation truncation;
    auto max_length = TRY(number_of(value, "truncation", "max_length", kMaxLength));
    if (!max_length)
        return std::unexpected(std::string("truncation: missing `max_length`"));
    truncation.max_length = *max_length;
    truncation.stride = TRY(number_of(value, "truncation", "stride", kMaxLength)).value_or(0);
    std::string strategy = TRY(text_of(value, "truncation", "strategy", "LongestFirst"));
    if (strategy == "LongestFirst")
        truncation.strategy = TruncationStrategy::LongestFirst;
    else if (strategy == "OnlyFirst")
        truncation.strategy = TruncationStrategy::OnlyFirst;
    else if (strategy == "OnlySecond")
        truncation.strategy = TruncationStrategy::OnlySecond;
    else
        return std::unexpected(fmt::format("truncation: unknown strategy `{}`", strategy));
    truncation.direction = TRY(direction_of(value, "truncation"));
    return truncation;
}

// A null value means no padding. An absent strategy, or the string BatchLongest, leaves
// fixed_length at its default; an object must carry Fixed, e.g. {"Fixed": 128} sets fixed_length
// 128; anything else fails. The defaults are pad_id 0, pad_type_id 0 and pad_token [PAD].
Expected<std::optional<Padding>> read_padding(Value const& value)
{
    if (value.is_null())
        return std::optional<Padding> {};
    Padding padding;
    Value const* strategy = TRY(member(value, "padding", "strategy"));
    if (strategy && strategy->is_object()) {
        auto fixed = TRY(number_of(*strategy, "padding.strategy", "Fixed", kMaxLength));
        if (!fixed)
            return std::unexpected(std::string("padding.strategy: expected `Fixed`"));
        padding.fixed_length = *fixed;
    } else if (strategy && !(strategy->is_string() && strategy->get<std::string>() == "BatchLongest")) {
        return std::unexpected(fmt::format("padding: unknown strategy {}", kind_of(*strategy)));
    }
    padding.direction = TRY(direction_of(value, "padding"));
    auto multiple = TRY(number_of(value, "padding", "pad_to_multiple_of", kMaxLength));
    if (multiple)
        padding.pad_to_multiple_of = *multiple;
    padding.pad_id = static_cast<std::uint32_t>(TRY(number_of(value, "padding", "pad_id", kMaxId)).value_or(0));
    padding.pad_type_id = static_cast<std::uint32_t>(TRY(number_of(value, "padding", "pad_type_id", kMaxId)).value_or(0));
    padding.pad_token = TRY(text_of(value, "padding", "pad_token", "[PAD]"));
    return padding;
}

Expected<LoadedFile> read_tokenizer_json(std::string_view text)
{
    auto parsed = json::parse_strict(text);
    if (!parsed)
        return std::unexpected(fmt::format("tokenizer.json is not valid JSON: {}", parsed.error()));
    Value const& root = *parsed;
    if (!root.is_object())
        return std::unexpected(fmt::format("tokenizer.json: expected an object, got {}", kind_of(root)));

    LoadedFile file;
    Value const* model = TRY(member(root, "tokenizer.json", "model"));
    if (!model)
        return std::unexpected(std::string("tokenizer.json: missing `model`"));
    // The model is read first because it is the one required stage; a file without it fails before
    // anything else is read.
    file.pipeline.model = TRY(read_model(*model));

    if (Value const* normalizer = TRY(member(root, "tokenizer.json", "normalizer")); normalizer && !normalizer->is_null())
        file.pipeline.normalizer = TRY(read_normalizer(*normalizer, "normalizer", 0));

    Value const* added_list = TRY(member(root, "tokenizer.json", "added_tokens"));
    auto added = TRY(read_added_tokens(added_list));
    std::vector<AddedToken const*> raw;
    std::vector<AddedToken const*> normalized;
    // Splits the tokens by their `normalized` flag into two matchers, keeping file order within
    // each.
    for (auto& token : added) {
        // A `normalized` token is looked for in normalized text, so it is normalized too.
        if (token.normalized && file.pipeline.normalizer) {
            // Base 0 is enough because only the normalized text is kept, not its offsets.
            NormalizedText content(token.content, 0);
            TRY(file.pipeline.normalizer->apply(content));
            token.content = content.text();
        }
        (token.normalized ? normalized : raw).push_back(&token);
    }
    file.pipeline.raw_tokens = AddedTokenMatcher(std::move(raw));
    file.pipeline.normalized_tokens = AddedTokenMatcher(std::move(normalized));
    if (Value const* pre = TRY(member(root, "tokenizer.json", "pre_tokenizer")); pre && !pre->is_null())
        file.pipeline.pre_tokenizer = TRY(read_pre_tokenizer(*pre, "pre_tokenizer", 0));
    if (Value const* post = TRY(member(root, "tokenizer.json", "post_processor")); post && !post->is_null())
        file.pipeline.post_processor = TRY(read_post_processor(*post));
    // Unlike the stages above, a present null truncation or padding is passed on; the readers turn
    // it into an empty optional.
    if (Value const* truncation = TRY(member(root, "tokenizer.json", "truncation")))
        file.truncation = TRY(read_truncation(*truncation));
    if (Value const* padding = TRY(member(root, "tokenizer.json", "padding")))
        file.padding = TRY(read_padding(*padding));
    return file;
}

}
