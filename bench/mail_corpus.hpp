/*
 * MailCorpus draws every choice from the single mt19937_64 member: generate walks the requested
 * count and, for each slot, either builds a fresh subject and body from the phrase tables
 * (subject, body, sentence) or copies an earlier e-mail's subject and passes its body through
 * edit. The same seed and the same sequence of calls give the same corpus. A second generate call
 * on one object continues the random stream, so it gives a different list.
 */
#pragma once
// A deterministic corpus of scrubbed-looking work e-mails for benchmarks: greetings, requests,
// updates and sign-offs drawn from phrase tables with placeholders, 40 to 250 words a body,
// and a share of near-duplicates (replies, resends, light edits, added or dropped sentences)
// injected after their originals so that similarities spread across the 0.75 threshold.

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "pipeline/email.hpp"

namespace bench_corpus {

class MailCorpus {
public:
    explicit MailCorpus(std::uint64_t seed)
        : m_random(seed)
    {
    }

    // `count` e-mails; about `duplicate_share` of them are edited copies of earlier ones.
    std::vector<pipeline::ScrubbedEmail> generate(std::size_t count, double duplicate_share)
    {
        // Capacity is set once for the whole list.
        std::vector<pipeline::ScrubbedEmail> emails;
        emails.reserve(count);
        for (std::size_t i = 0; i < count; ++i) {
            pipeline::ScrubbedEmail email;
            // The ids follow the loop index, so each one is unique within one call. A
            // near-duplicate gets ids of its own, and the link to its source is not recorded.
            email.id = fmt::format("s{}", i);
            email.original_id = fmt::format("r{}", i);
            // Every e-mail gets the same date, so the date never tells a copy from its original.
            email.date = "2026-03-01T09:00:00Z";
            // The first e-mail is always fresh because there is nothing to copy yet. With
            // duplicate_share 0.3, about 30% of the rest are copies.
            if (!emails.empty() && chance(duplicate_share)) {
                // The source is chosen uniformly among all earlier e-mails, earlier copies
                // included, so chains of edits of edits arise.
                auto const& source = emails[pick(emails.size())];
                // Half of the copies gain a "Re: " prefix, even when the source subject already
                // starts with one.
                email.subject_scrubbed = chance(0.5) ? "Re: " + source.subject_scrubbed : source.subject_scrubbed;
                email.body_scrubbed = edit(source.body_scrubbed);
            } else {
                email.subject_scrubbed = subject();
                email.body_scrubbed = body();
            }
            emails.push_back(std::move(email));
        }
        return emails;
    }

private:
    // Bound must be non-zero. Every caller passes a non-empty size: emails is non-empty here, N is
    // a table length, and edit checks that the text is non-empty.
    std::size_t pick(std::size_t bound) { return static_cast<std::size_t>(m_random() % bound); }
    // The draw falls in 0 to 999,999 and is compared with p scaled to a million. For p = 0.4, the
    // 400,000 draws below 400,000 count as true. A p of 0 or less is never true, and a p of 1 or
    // more is always true.
    bool chance(double p) { return static_cast<double>(m_random() % 1'000'000) < p * 1'000'000; }

    template<std::size_t N>
    char const* one_of(char const* const (&table)[N])
    {
        // N is deduced from the array, so each entry of a table is equally likely.
        return table[pick(N)];
    }

    std::string subject()
    {
        static constexpr char const* kTopics[] = { "Q3 budget", "contract renewal", "project kickoff", "team offsite",
            "quarterly report", "hiring plan", "client feedback", "release schedule", "invoice [PO_REF]",
            "board pack", "supplier review", "training session", "office move", "pricing proposal" };
        static constexpr char const* kForms[] = { "{}", "Update on {}", "Re: {}", "Quick question about {}",
            "{} - next steps", "Draft {}", "Follow-up: {}" };
        // The forms are chosen at run time, so fmt::runtime is needed. Each form has exactly one
        // placeholder. The "Re: {}" form means fresh subjects can also start with "Re: ".
        return fmt::format(fmt::runtime(one_of(kForms)), one_of(kTopics));
    }

    std::string sentence()
    {
        static constexpr char const* kOpeners[] = { "Could you", "Can you please", "Please", "Would you mind if we",
            "I think we should", "Let's", "We need to", "I'd like to" };
        static constexpr char const* kVerbs[] = { "review", "check", "look over", "sign off on", "update", "share",
            "finalise", "circulate", "discuss", "revisit" };
        static constexpr char const* kObjects[] = { "the draft contract", "the revised budget", "the slides for [ORG]",
            "the proposal", "the meeting notes", "the supplier quote", "the figures in section 3", "the timeline",
            "the hiring plan", "the latest numbers", "the onboarding checklist", "the risk register" };
        static constexpr char const* kWhen[] = { "before Friday", "by end of day", "ahead of the board meeting",
            "this week", "when you get a chance", "before we send it to [PERSON_2]", "by Monday morning", "today" };
        static constexpr char const* kStatements[] = {
            "The numbers for last quarter came in slightly above forecast.",
            "[PERSON_3] raised a concern about the delivery dates.",
            "We agreed to push the launch back by two weeks.",
            "The client was happy with the first version but wants more detail on costs.",
            "I have attached the latest version with my comments.",
            "Our main risk is still the dependency on the external vendor.",
            "Legal have not come back to us yet.",
            "The team did a great job getting this over the line.",
            "I spoke to [PERSON_1] this morning and they are on board.",
            "There is a small gap in the budget that we need to close.",
            "Call me on [PHONE] if anything is unclear.",
            "Happy to jump on a call to go through it.",
        };
        // 40% of sentences are fixed statements. The rest are composed from 8 openers, 10 verbs,
        // 12 objects and 8 time phrases, which gives 7,680 combinations.
        if (chance(0.4))
            return one_of(kStatements);
        return fmt::format("{} {} {} {}.", one_of(kOpeners), one_of(kVerbs), one_of(kObjects), one_of(kWhen));
    }

    std::string body()
    {
        static constexpr char const* kGreetings[] = { "Hi [PERSON_1],", "Hello team,", "Dear [PERSON_2],", "Morning all,",
            "Hi both,", "[PERSON_1],", "Good afternoon," };
        static constexpr char const* kClosings[] = { "Thanks,\n[PERSON]", "Best regards,\n[PERSON]\n[ORG]", "Cheers,\n[PERSON]",
            "Kind regards,\n[PERSON]\n[PHONE]", "Many thanks", "Speak soon,\n[PERSON]" };
        std::string text = one_of(kGreetings);
        text += "\n\n";
        // This gives 3 to 20 sentences.
        std::size_t sentences = 3 + pick(18);
        for (std::size_t s = 0; s < sentences; ++s) {
            text += sentence();
            // One break in four is a paragraph break.
            text += pick(4) == 0 ? "\n\n" : " ";
            // After one sentence in six, a figure line is added, with a value from 1000 to 90999
            // and a week from 1 to 52.
            if (pick(6) == 0)
                text += fmt::format("The figure is {} for week {}. ", 1000 + pick(90000), 1 + pick(52));
        }
        text += "\n\n";
        text += one_of(kClosings);
        return text;
    }

    // A resend or reply: a few words changed, a sentence added on top or a tail dropped.
    std::string edit(std::string const& source)
    {
        std::string text = source;
        // From 0 to 11 words are replaced.
        std::size_t edits = pick(12);
        for (std::size_t e = 0; e < edits && !text.empty(); ++e) {
            std::size_t at = pick(text.size());
            std::size_t space = text.find(' ', at);
            if (space == std::string::npos)
                break;
            std::size_t end = text.find(' ', space + 1);
            // The word after the first space at or past a random position becomes "editN". For "a
            // bc d" with at 0, the space is at 1 and end is 4, so the two characters "bc" are
            // replaced. When no later space exists, the replacement runs to the end of the text.
            text.replace(space + 1, (end == std::string::npos ? text.size() : end) - space - 1, fmt::format("edit{}", pick(1000)));
        }
        // Each of the four endings is equally likely: a resend note on top, two fresh sentences on
        // top, a truncated tail, or no change.
        switch (pick(4)) {
        case 0: text = "Resending in case this got lost.\n\n" + text; break;
        case 1: text = sentence() + " " + sentence() + "\n\n" + text; break;
        // The text keeps 70% to 99% of its length. For example, 1000 characters with pick(30) = 10
        // keep 800. The cut may fall mid-word or mid-closing.
        case 2: text.resize(text.size() * (70 + pick(30)) / 100); break;
        default: break;
        }
        return text;
    }

    std::mt19937_64 m_random;
};

}
