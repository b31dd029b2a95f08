#pragma once
// A generated corpus of realistic sent e-mails (2 to 5 KB): greetings, prose with names,
// phone and account numbers, references, addresses, signatures, quoted replies and
// disclaimers. Deterministic for a seed, so runs compare.

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "pipeline/email.hpp"

namespace bench_corpus {

inline std::vector<pipeline::RawEmail> generate(std::size_t count, std::uint32_t seed = 12)
{
    static char const* const kFirst[] = { "John", "Mary", "Ann", "Robert", "Priya", "Zoë", "Lukas", "Fatima", "Chen",
        "Olga", "Mateo", "Sofia", "James", "Aisha", "Henrik", "Grace", "Oliver", "Emma", "Noah", "Isabel" };
    static char const* const kLast[] = { "Smith", "Jones", "Müller", "Patel", "Nguyen", "García", "O'Brien", "Kowalski",
        "Berg", "Tanaka", "Okafor", "Rossi", "Dubois", "Novak", "Larsen", "Hughes" };
    static char const* const kCompany[] = { "Acme Widgets Ltd", "Northwind Trading Limited", "Blue River LLP",
        "Harbour Analytics PLC", "Greenfield Holdings Ltd" };
    static char const* const kStreet[] = { "Baker Street", "Station Road", "Elm Grove", "Market Square", "Mill Lane" };
    static char const* const kProse[] = {
        "Thanks for sending the draft over yesterday, I have been through it twice now and the structure works well.",
        "The main thing I would change is the order of the second and third sections, so the argument builds properly.",
        "We agreed in the meeting that the budget stays at $12,500 for this quarter, with a review at the end of June.",
        "Could you check the figures in the appendix against the spreadsheet? A few of them look about 2.5% too high.",
        "I have attached report_v2.pdf and the notes from the workshop; the second file is the one we discussed.",
        "My view is that we should not commit to the 21st until the supplier confirms the delivery window in writing.",
        "As a rule I prefer short status updates on Mondays and a longer written summary at the end of each month.",
        "The client asked again about the timeline, and I told them we would have a clearer answer by next Friday.",
        "Please keep the tone of the proposal plain and direct; they responded badly to the marketing language last time.",
        "If the numbers hold up, the case for moving the team to the new office in September is a strong one.",
        "I spoke to legal this morning and they are happy with clause 4 as long as the liability cap stays in place.",
        "Let us not reopen the pricing discussion, the decision was made and the sales team has already moved on it.",
    };
    std::mt19937 random(seed);
    auto pick = [&](auto const& list) { return list[random() % std::size(list)]; };
    auto digits = [&](int n) {
        std::string out;
        for (int i = 0; i < n; ++i)
            out += static_cast<char>('0' + random() % 10);
        return out;
    };
    std::vector<pipeline::RawEmail> emails;
    emails.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
        std::string me_first = pick(kFirst), me_last = pick(kLast);
        std::string you_first = pick(kFirst), you_last = pick(kLast);
        pipeline::RawEmail email;
        email.id = fmt::format("bench-{}", i);
        email.from = fmt::format("{} {} <{}.{}@example.com>", me_first, me_last, me_first, me_last);
        email.to = { fmt::format("{} {} <{}@client.example.org>", you_first, you_last, you_first) };
        if (random() % 3 == 0)
            email.cc = { fmt::format("{}.{}@example.com", pick(kFirst), pick(kLast)) };
        email.subject = fmt::format("Re: {} review for {} {}", pick(kCompany), you_first, digits(2) == "00" ? "soon" : "Q3");
        email.date = "2024-06-03T10:00:00Z";
        std::string body = fmt::format("Hi {},\n\n", you_first);
        std::size_t target = 2000 + random() % 3000;
        while (body.size() < target * 6 / 10) {
            for (int k = 0; k < 3; ++k) {
                body += pick(kProse);
                body += ' ';
            }
            switch (random() % 9) {
            case 0: body += fmt::format("You can reach me on 555-{}-{} or +44 20 {} {}. ", digits(3), digits(4), digits(4), digits(4)); break;
            case 1: body += fmt::format("Our reference is PO-{}{} and the ticket is AB{}. ", digits(4), "XQZ", digits(5)); break;
            case 2: body += fmt::format("The invoice goes to {} at {} {}, London SW1A 1AA. ", pick(kCompany), digits(2), pick(kStreet)); break;
            case 3: body += fmt::format("Account no: {} sort code {}-{}-{}. ", digits(8), digits(2), digits(2), digits(2)); break;
            case 4: body += fmt::format("I copied {} {} and Mr {} on this. ", pick(kFirst), pick(kLast), pick(kLast)); break;
            case 5: body += fmt::format("The server at 10.{}.{}.{} was down for an hour. ", random() % 250, random() % 250, random() % 250); break;
            default: break;
            }
            body += "\n\n";
        }
        switch (random() % 3) {
        case 0: body += fmt::format("Kind regards,\n{} {}\nSenior Consultant\n", me_first, me_last); break;
        case 1: body += fmt::format("Best,\n{}\n-- \n{} {} | {} | 555-{}-{}\n", me_first, me_first, me_last, pick(kCompany), digits(3), digits(4)); break;
        default: body += fmt::format("Thanks,\n{}\n\nSent from my phone\n", me_first); break;
        }
        body += fmt::format("\nOn Mon, 3 Jun 2024 at 09:{}, {} {} <{}@client.example.org> wrote:\n", digits(2), you_first, you_last, you_first);
        while (body.size() < target) {
            body += "> ";
            body += pick(kProse);
            body += '\n';
        }
        if (random() % 4 == 0)
            body += "\nThis email is confidential and intended solely for the addressee.\n";
        email.body = std::move(body);
        email.message_id = fmt::format("{}@example.com", i);
        emails.push_back(std::move(email));
    }
    return emails;
}

}
