#include "pipeline/scrubber/passes.hpp"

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
    std::vector<PiiReplacement>& records, platform::regex::Utf8 utf8, std::vector<Region> const* regions)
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

app::Result<std::vector<std::string>> split_at_addresses(std::string_view text, platform::regex::Regex const& pattern,
    std::string_view pattern_name, std::vector<PiiReplacement>* records, platform::regex::Utf8 utf8)
{
    std::vector<std::string> parts;
    auto const regions = match_regions(PatternId::Email, text, {});
    std::size_t copied = 0;
    auto done = for_each_match_in(text, pattern, &regions, [&](platform::regex::Match const& match) {
        auto span = match.whole();
        std::string_view matched = text.substr(span.start, span.end - span.start);
        if (is_placeholder(matched))
            return;
        if (records)
            records->push_back(PiiReplacement { std::string(matched), std::string(kEmailPlaceholder), std::string(kEmailCategory), 0, 0 });
        parts.emplace_back(text.substr(copied, span.start - copied));
        copied = span.end;
    }, utf8);
    if (!done)
        return app::make_error(app::ErrorKind::Scrub, "{}: {}", pattern_name, done.error());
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
