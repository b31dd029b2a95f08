#include "pipeline/scrubber/passes.hpp"

#include <optional>

namespace pipeline::scrubber {

namespace {

constexpr std::string_view kEmailPlaceholder = "[EMAIL]";
constexpr std::string_view kEmailCategory = "EMAIL";

}

std::array<Pass, 18> const kPasses = { {
    { PatternId::Title, "[PERSON]", "TITLE_NAME", PassTexts::SubjectAndBody },
    { PatternId::ContactName, "[PERSON]", "CONTACT_NAME", PassTexts::SubjectAndBody },
    { PatternId::CompanyName, "[ORG]", "ORG_COMPANY", PassTexts::SubjectAndBody },
    { PatternId::Email, kEmailPlaceholder, kEmailCategory, PassTexts::SubjectAndBody },
    { PatternId::UkNino, "[NINO]", "NINO", PassTexts::SubjectAndBody },
    { PatternId::Ssn, "[SSN]", "SSN", PassTexts::SubjectAndBody },
    { PatternId::UkVat, "[VAT]", "VAT", PassTexts::SubjectAndBody },
    { PatternId::CreditCard, "[CREDIT_CARD]", "CREDIT_CARD", PassTexts::SubjectAndBody },
    { PatternId::PoRef, "[PO_REF]", "PO_REF", PassTexts::SubjectAndBody },
    { PatternId::InternationalPhone, "[PHONE]", "PHONE_INTL", PassTexts::SubjectAndBody },
    { PatternId::Phone, "[PHONE]", "PHONE", PassTexts::SubjectAndBody },
    { PatternId::IpAddress, "[IP_ADDRESS]", "IP_ADDRESS", PassTexts::SubjectAndBody },
    { PatternId::UkPostcode, "[POSTCODE]", "POSTCODE", PassTexts::SubjectAndBody },
    { PatternId::Address, "[ADDRESS]", "ADDRESS", PassTexts::SubjectAndBody },
    { PatternId::GreetingName, "[PERSON]", "GREETING_NAME", PassTexts::BodyOnly },
    { PatternId::SignoffName, "[PERSON]", "SIGNOFF_NAME", PassTexts::BodyOnly },
    { PatternId::UkSortCode, "[SORT_CODE]", "SORT_CODE", PassTexts::BodyOnly },
    { PatternId::UkBankAccount, "[BANK_ACCOUNT]", "BANK_ACCOUNT", PassTexts::BodyOnly },
} };

namespace {

bool is_placeholder(std::string_view text)
{
    return !text.empty() && text.front() == '[' && text.back() == ']';
}

}

app::Result<std::string> apply_regex_replacement(std::string_view input, platform::regex::Regex const& pattern,
    std::string_view pattern_name, std::string_view replacement, std::string_view category,
    std::vector<PiiReplacement>& records, platform::regex::Utf8 utf8)
{
    std::string text(input);
    TRY(apply_regex_replacement_in_place(text, pattern, pattern_name, replacement, category, records, utf8));
    return text;
}

platform::Expected<void> for_each_match_in(std::string_view text, platform::regex::Regex const& pattern,
    std::vector<Region> const* regions, std::function<void(platform::regex::Match const&)> const& visit,
    platform::regex::Utf8 utf8)
{
    if (!regions)
        return pattern.for_each_match(text, visit, utf8);
    for (auto const& region : *regions) {
        auto done = pattern.for_each_match(text.substr(0, region.end), visit, utf8, region.start);
        if (!done)
            return done;
    }
    return {};
}

app::Result<bool> apply_regex_replacement_in_place(std::string& text, platform::regex::Regex const& pattern,
    std::string_view pattern_name, std::string_view replacement, std::string_view category,
    std::vector<PiiReplacement>& records, platform::regex::Utf8 utf8, std::vector<Region> const* regions,
    std::vector<platform::regex::Span>* replaced)
{
    std::string_view input = text;
    std::string out;
    bool changed = false;
    std::size_t copied = 0;
    auto done = for_each_match_in(input, pattern, regions, [&](platform::regex::Match const& match) {
        auto span = match.whole();
        std::string_view matched = input.substr(span.start, span.end - span.start);
        if (is_placeholder(matched))
            return; // copied with the text around it
        records.push_back(PiiReplacement { std::string(matched), std::string(replacement), std::string(category), 0, 0 });
        if (!changed)
            out.reserve(input.size());
        changed = true;
        out.append(input.substr(copied, span.start - copied));
        out.append(replacement);
        copied = span.end;
        if (replaced)
            replaced->push_back(span);
    }, utf8);
    if (!done)
        return app::make_error(app::ErrorKind::Scrub, "{}: {}", pattern_name, done.error());
    if (!changed)
        return false;
    out.append(input.substr(copied));
    text = std::move(out);
    return true;
}

app::Result<std::string> replace_all_matches(std::string_view input, platform::regex::Regex const& pattern,
    std::string_view pattern_name, std::string_view replacement, platform::regex::Utf8 utf8)
{
    auto replaced = pattern.replace_all(input, replacement, utf8);
    if (!replaced)
        return app::make_error(app::ErrorKind::Scrub, "{}: {}", pattern_name, replaced.error());
    return std::move(*replaced);
}

namespace {

bool local_part_character(unsigned char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '_' || c == '%'
        || c == '+' || c == '-';
}

bool domain_character(unsigned char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '-';
}

bool ascii_letter(unsigned char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

}

std::optional<platform::regex::Span> find_address(std::string_view text, std::size_t from)
{
    for (std::size_t at = text.find('@', from); at != std::string_view::npos; at = text.find('@', at + 1)) {
        // The local part: the run of its characters before the "@", from where the search began.
        std::size_t start = at;
        while (start > from && local_part_character(static_cast<unsigned char>(text[start - 1])))
            --start;
        if (start == at)
            continue;
        // The domain: its characters after the "@"; the greedy run gives back characters until a
        // "." followed by two letters is found, the last such "." of the run (one character of
        // the run must stay before it).
        std::size_t run_end = at + 1;
        while (run_end < text.size() && domain_character(static_cast<unsigned char>(text[run_end])))
            ++run_end;
        for (std::size_t dot = run_end; dot-- > at + 2;) {
            if (text[dot] != '.' || dot + 2 >= text.size() || !ascii_letter(static_cast<unsigned char>(text[dot + 1]))
                || !ascii_letter(static_cast<unsigned char>(text[dot + 2])))
                continue;
            std::size_t end = dot + 1;
            while (end < text.size() && ascii_letter(static_cast<unsigned char>(text[end])))
                ++end;
            return platform::regex::Span { start, end };
        }
    }
    return std::nullopt;
}

std::vector<std::string> split_at_addresses(std::string_view text, std::vector<PiiReplacement>* records)
{
    std::vector<std::string> parts;
    std::size_t copied = 0;
    while (auto found = find_address(text, copied)) {
        if (records)
            records->push_back(PiiReplacement { std::string(text.substr(found->start, found->end - found->start)),
                std::string(kEmailPlaceholder), std::string(kEmailCategory), 0, 0 });
        parts.emplace_back(text.substr(copied, found->start - copied));
        copied = found->end;
    }
    parts.emplace_back(text.substr(copied));
    return parts;
}

std::string join_with_addresses(std::vector<std::string> const& parts)
{
    std::size_t size = 0;
    for (auto const& part : parts)
        size += part.size() + kEmailPlaceholder.size();
    std::string out;
    out.reserve(size);
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (i > 0)
            out.append(kEmailPlaceholder);
        out.append(parts[i]);
    }
    return out;
}

}
