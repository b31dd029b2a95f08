/*
 * Applies a normalizer to a NormalizedText by rebuilding it through a Builder, so each output byte
 * keeps a span into the original. The Bert step walks characters: it drops or spaces them for
 * cleaning, spaces out CJK ideographs, decomposes and strips marks, then lowercases. The Replace
 * step copies the text between pattern matches and writes the replacement for each match. A
 * Sequence runs its steps in order on the same text and stops at the first failure.
 */
#include "platform/tokenizer/normalizer.hpp"

#include "platform/text.hpp"
#include "platform/tokenizer/bert_chars.hpp"

namespace platform::tokenizer {

namespace {

void push_lowered(NormalizedText::Builder& out, char32_t c, Span span, bool lowercase)
{
    if (!lowercase) {
        out.push(c, span);
        return;
    }
    if (c < 0x80) {
        out.push_ascii(static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c), span);
        return;
    }
    // Full lowercasing may yield several code points, and each keeps the span of the character it
    // came from.
    for (char32_t lowered : text::to_lower_full(c))
        out.push(lowered, span);
}

void push_stripped(NormalizedText::Builder& out, char32_t c, Span span, Normalizer::Bert const& options)
{
    // Code points below 0xC0 skip decomposition and are only lowercased.
    if (!options.strip_accents || c < 0xC0) {
        push_lowered(out, c, span, options.lowercase);
        return;
    }
    for (char32_t part : text::nfd(c)) {
        if (!bert::is_strippable_mark(part))
            push_lowered(out, part, span, options.lowercase);
    }
}

NormalizedText apply_bert(NormalizedText const& in, Normalizer::Bert const& options)
{
    NormalizedText::Builder out(in);
    std::string const& text = in.text();
    for (std::size_t at = 0; at < text.size();) {
        std::size_t start = at;
        auto byte = static_cast<unsigned char>(text[at]);
        Span span = in.alignment_at(start);
        if (byte < 0x80) {
            ++at;
            char32_t c = byte;
            if (options.clean_text) {
                // Control is tested before whitespace, so vertical tab and form feed are dropped
                // like NUL and other control bytes. Tab, line feed, carriage return and space
                // become a plain space.
                if (c == 0 || bert::is_control(c))
                    continue;
                if (bert::is_whitespace(c))
                    c = ' ';
            }
            if (options.lowercase && c >= 'A' && c <= 'Z')
                c += 32;
            out.push_ascii(static_cast<char>(c), span);
            continue;
        }
        char32_t c = decode_utf8(text, at);
        if (options.clean_text) {
            if (c == 0xFFFD || bert::is_control(c))
                continue;
            if (bert::is_whitespace(c)) {
                out.push_ascii(' ', span);
                continue;
            }
        }
        // A CJK ideograph is surrounded by spaces carrying its own span, so the pre-tokenizer sees
        // it as a word of its own. For example, "中" becomes " 中 ".
        if (options.handle_chinese_chars && bert::is_chinese(c)) {
            out.push_ascii(' ', span);
            push_stripped(out, c, span, options);
            out.push_ascii(' ', span);
            continue;
        }
        push_stripped(out, c, span, options);
    }
    return std::move(out).finish();
}

Expected<NormalizedText> apply_replace(NormalizedText const& in, Normalizer::Replace const& replace)
{
    auto matches = replace.pattern.find_all(in.text());
    if (!matches)
        return std::unexpected(std::move(matches).error());
    NormalizedText::Builder out(in);
    std::size_t copied = 0;
    for (auto const& match : *matches) {
        out.copy(copied, match.start);
        // The replacement takes the alignment of the last character it replaces (of the one
        // before it for an empty match), as the reference implementation does.
        Span span { in.base(), in.base() };
        // An empty match at the very start has no character before it and keeps the empty span at
        // base.
        if (match.end > match.start)
            span = in.alignment_at(match.end - 1);
        else if (match.start > 0)
            span = in.alignment_at(match.start - 1);
        for (std::size_t at = 0; at < replace.content.size();)
            out.push(decode_utf8(replace.content, at), span);
        copied = match.end;
    }
    // Copies the tail after the last match, or the whole text when nothing matched.
    out.copy(copied, in.text().size());
    return std::move(out).finish();
}

}

Expected<void> Normalizer::apply(NormalizedText& text) const
{
    if (auto const* bert = std::get_if<Bert>(&m_step)) {
        text = apply_bert(text, *bert);
        return {};
    }
    if (auto const* replace = std::get_if<Replace>(&m_step)) {
        auto replaced = apply_replace(text, *replace);
        if (!replaced)
            return std::unexpected(std::move(replaced).error());
        text = std::move(*replaced);
        return {};
    }
    // Only Sequence is left here. Each step replaces text in turn, so later steps see earlier
    // output. A failure returns with text as the earlier steps left it.
    for (auto const& step : std::get<Sequence>(m_step).steps) {
        auto applied = step.apply(text);
        if (!applied)
            return applied;
    }
    return {};
}

}
