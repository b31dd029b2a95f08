/*
 * Builds pipeline::RawEmail values from one std::mt19937 owned by CorpusGenerator. message and
 * dense_message put together headers and a body from private helpers such as person, address_of,
 * subject, greeting, detail, signoff, digits, pick and chance, and every draw advances that one
 * engine. So the exact sequence of draws fixes every byte: adding, removing or moving a single
 * draw changes that message and every one generated after it. The free generate and generate_dense
 * each build a fresh generator from the seed, so equal counts and seeds give equal vectors.
 * scrubbed_bytes totals the fields a scrub reads across a batch.
 */
#pragma once
// A generated corpus of realistic sent e-mails, deterministic for a seed so that runs compare:
// short notes and long reports; To and Cc lists of named and bare addresses; greetings, labelled
// and agenda names, contacts and titles in the prose; addresses, phone, card, account, sort-code,
// NINO and VAT numbers, references and codes; sign-offs with names under them, signatures after
// "-- ", mobile footers, quoted replies, forwarded headers and disclaimers. Names come from
// several languages (accents, apostrophes, hyphens), so the non-ASCII paths are timed too.
//
// Random values are drawn in statements of their own, never as several arguments of one call
// (whose order C++ leaves open), so every compiler makes the same corpus. They are drawn last
// argument first, the order in which GCC evaluated those calls: the corpus stayed as it was.

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "pipeline/email.hpp"

namespace bench_corpus {

// Its only state is the random engine, so a generator's output depends on its seed and on every
// drawing call already made on it, public or private.
class CorpusGenerator {
public:
    explicit CorpusGenerator(std::uint32_t seed)
        : m_random(seed)
    {
    }

    // index only feeds id and message_id and never a draw, so on a fresh generator message(5) has
    // the same content as message(0) and differs only in those two fields.
    pipeline::RawEmail message(std::size_t index)
    {
        // The two people are drawn first, me before you, and each is a first-name pick followed by
        // a last-name pick.
        Person me = person(), you = person();
        pipeline::RawEmail email;
        email.id = fmt::format("bench-{}", index);
        // chance(4) is drawn before address_of runs. One time in four it passes an empty domain,
        // which makes address_of pick one of kDomains; otherwise the sender is at example.com.
        email.from = address_of(me, chance(4) ? "" : "example.com");
        email.to.push_back(address_of(you, "client.example.org"));
        // m_random() % 4 adds 0 to 3 further recipients after you, so To holds 1 to 4 entries.
        for (std::size_t i = 0, n = m_random() % 4; i < n; ++i)
            email.to.push_back(address_of_someone());
        // chance(2) is drawn first, and the count is drawn only when it hits, so half the messages
        // get a Cc list of 0 to 2 entries and half draw nothing here.
        for (std::size_t i = 0, n = chance(2) ? m_random() % 3 : 0; i < n; ++i)
            email.cc.push_back(address_of_someone());
        email.subject = subject(you);
        email.date = "2024-06-03T10:00:00Z";
        email.message_id = fmt::format("{}@example.com", index);

        // The greeting draws before the paragraph count, and one greeting shape is empty, so some
        // bodies open straight on prose.
        std::string body = greeting(you);
        // Mostly short notes, some long reports.
        std::size_t paragraphs = chance(5) ? 6 + m_random() % 10 : 1 + m_random() % 4;
        for (std::size_t p = 0; p < paragraphs; ++p) {
            // Each paragraph has 2 to 5 sentences, each followed by a space, then a detail.
            // Because detail can return an empty string, some paragraphs end on that trailing
            // space before the blank line.
            for (std::size_t s = 0, n = 2 + m_random() % 4; s < n; ++s) {
                body += sentence();
                body += ' ';
            }
            body += detail(you);
            body += "\n\n";
        }
        body += signoff(me);
        // About one message in three gets an "On ... wrote:" line. Of the rest, one in four gets a
        // forwarded From/Sent block, which is about one in six overall. digits(2) is the only draw
        // inside the first call.
        if (chance(3))
            body += fmt::format("\nOn Mon, 3 Jun 2024 at 09:{}, {} {} <{}@client.example.org> wrote:\n", digits(2), you.first,
                you.last, local_of(you.first));
        else if (chance(4))
            body += fmt::format("\nFrom: {} {}\nSent: Monday, 3 June 2024 09:12\nTo: {} {}\nSubject: {}\n\n", you.first, you.last,
                me.first, me.last, email.subject);
        // Half the messages get 2 to 13 quoted lines, placed after whichever reply header was
        // chosen, or after the sign-off when neither was.
        for (std::size_t i = 0, n = chance(2) ? 2 + m_random() % 12 : 0; i < n; ++i) {
            body += "> ";
            body += sentence();
            if (chance(6)) {
                // line is drawn before exchange although it prints after it, and pick(kFirst) is
                // left as the only draw inside the format call.
                std::string const line = digits(6), exchange = digits(3);
                body += fmt::format(" Call {} on 07{} {}.", pick(kFirst), exchange, line);
            }
            body += '\n';
        }
        // One message in five ends with the disclaimer.
        if (chance(5))
            body += "\nThis email is confidential and intended solely for the addressee. If you are not the intended "
                    "recipient, please delete it.\n";
        email.body = std::move(body);
        return email;
    }

    // A message as dense in personal data as a busy thread gets: about 30 replacements in 2 KB
    // (names in the headers, the greeting, the prose, labels and the signature; phone, account
    // and reference numbers; a quoted reply with more of them).
    pipeline::RawEmail dense_message(std::size_t index)
    {
        // Four people give eight picks before any header is built.
        Person me = person(), you = person(), third = person(), fourth = person();
        pipeline::RawEmail email;
        email.id = fmt::format("dense-{}", index);
        email.from = address_of(me, "example.com");
        // A braced list evaluates its elements left to right, so you's address is drawn before
        // third's domain pick and address.
        email.to = { address_of(you, "client.example.org"), address_of(third, pick(kDomains)) };
        email.cc = { address_of(fourth, pick(kDomains)) };
        {
            // order is drawn before the topic pick inside the call, keeping the
            // last-argument-first order.
            std::string const order = digits(5);
            email.subject = fmt::format("Re: {} for {} {} (PO-{}XQZ)", pick(kTopic), you.first, you.last, order);
        }
        email.date = "2024-06-03T10:00:00Z";
        email.message_id = fmt::format("dense-{}@example.com", index);
        std::string body = fmt::format("Dear {} {},\n\n", you.first, you.last);
        {
            // aside is drawn before topic even though it prints last.
            std::string const aside = sentence();
            std::string_view const topic = pick(kTopic);
            body += fmt::format("Thanks for the call this morning. As agreed with {}, the {} goes ahead; {} {} will send the "
                                "draft to {} by Friday. {}\n\n",
                third.first, topic, fourth.first, fourth.last, you.first, aside);
        }
        {
            // The draws run right to left through the format arguments: ticket first, then
            // reference, then the sort-code pairs, with account last.
            std::string const ticket = digits(5), reference = digits(6);
            std::string const sort3 = digits(2), sort2 = digits(2), sort1 = digits(2), account = digits(8);
            body += fmt::format("Client name: {} {}\nAccount no: {} sort code {}-{}-{}\nOur reference is PO-{}AB and the ticket "
                                "is AB{}.\n\n",
                you.first, you.last, account, sort1, sort2, sort3, reference, ticket);
        }
        {
            // Again right to left: aside, mobile line, mobile exchange, London line, London
            // exchange, line, exchange.
            std::string const aside = sentence(), mobile_line = digits(6), mobile_exchange = digits(3);
            std::string const london_line = digits(4), london_exchange = digits(4), line = digits(4), exchange = digits(3);
            body += fmt::format("You can reach me on 555-{}-{} or +44 20 {} {}; {} is on 07{} {}. {}\n", exchange, line,
                london_exchange, london_line, third.first, mobile_exchange, mobile_line, aside);
        }
        {
            // company, district, street and number are drawn in reverse of their places in the
            // text.
            std::string_view const company = pick(kCompany);
            std::string const district = digits(1);
            std::string_view const street = pick(kStreet);
            std::string const number = digits(2);
            body += fmt::format("Contact: {} {} for the room at {} {}, London SW1A {}AA. I have a meeting with {} {} about the "
                                "invoice to {}.\n\n",
                third.first, third.last, number, street, district, fourth.first, fourth.last, company);
        }
        {
            // aside, the card groups, the NI number groups, then last before domain, which is
            // right to left over the arguments.
            std::string const aside = sentence();
            std::string const card3 = digits(4), card2 = digits(4), card1 = digits(4);
            std::string const nino3 = digits(2), nino2 = digits(2), nino1 = digits(2);
            std::string_view const last = pick(kLast), domain = pick(kDomains);
            body += fmt::format("Please copy {} at {}@{} and Mr {}; the NI number on file is AB {} {} {} C and the card is 4111 {} "
                                "{} {}. {}\n\n",
                fourth.first, local_of(fourth.first), domain, last, nino1, nino2, nino3, card1, card2, card3, aside);
        }
        {
            // second is drawn before first but printed after it.
            std::string const second = sentence(), first = sentence();
            body += first + ' ' + second + "\n\n";
        }
        {
            std::string const line = digits(4), exchange = digits(3);
            body += fmt::format("Kind regards,\n{} {}\nSenior Consultant | {} | 555-{}-{}\n", me.first, me.last, pick(kCompany),
                exchange, line);
        }
        // This quoted reply is always present here, unlike in message, and digits(2) is its only
        // draw.
        body += fmt::format("\nOn Mon, 3 Jun 2024 at 09:{}, {} {} <{}@client.example.org> wrote:\n", digits(2), you.first,
            you.last, local_of(you.first));
        {
            // The quoted block holds another account number and a +44 7700 phone number, and it
            // greets me and signs with you.
            std::string const thanks = sentence(), quoted = sentence(), account = digits(8);
            std::string const line = digits(3), exchange = digits(3);
            body += fmt::format("> Hi {},\n> Please call {} on +44 7700 {} {} about account {}.\n> {}\n> {}\n> Thanks, {}\n",
                me.first, third.first, exchange, line, account, quoted, thanks, you.first);
        }
        email.body = std::move(body);
        return email;
    }

    // Unlike the free function, this uses the generator's current engine state, so calling it
    // after generate on the same generator gives different messages than on a fresh one.
    std::vector<pipeline::RawEmail> generate_dense(std::size_t count)
    {
        std::vector<pipeline::RawEmail> emails;
        emails.reserve(count);
        for (std::size_t i = 0; i < count; ++i)
            emails.push_back(dense_message(i));
        return emails;
    }

    std::vector<pipeline::RawEmail> generate(std::size_t count)
    {
        std::vector<pipeline::RawEmail> emails;
        emails.reserve(count);
        for (std::size_t i = 0; i < count; ++i)
            emails.push_back(message(i));
        return emails;
    }

private:
    // Holds names as UTF-8 strings; addresses derive their local parts from them through local_of.
    struct Person {
        std::string first, last;
    };

    // Several names carry non-ASCII UTF-8 bytes, which local_of drops: "Zoë" becomes "zo" and
    // "Łukasz" becomes "ukasz", while "Jean-Luc" keeps its hyphen as "jean-luc".
    static constexpr char const* kFirst[] = { "John", "Mary", "Ann", "Robert", "Priya", "Zoë", "Lukas", "Fatima", "Chen",
        "Olga", "Mateo", "Sofia", "James", "Aisha", "Henrik", "Grace", "Oliver", "Emma", "Noah", "Isabel", "Łukasz",
        "Ségolène", "Björn", "Siobhán", "Tom", "Sam", "Mark", "Jean-Luc", "Ingrid", "Kofi", "Yuki", "Ahmed" };
    static constexpr char const* kLast[] = { "Smith", "Jones", "Müller", "Patel", "Nguyen", "García", "O'Brien", "Kowalski",
        "Berg", "Tanaka", "Okafor", "Rossi", "Dubois", "Novak", "Larsen", "Hughes", "Reed", "Fernández", "Østergaard",
        "Wright", "Mensah", "Schäfer", "Lee", "Brown" };
    static constexpr char const* kDomains[] = { "example.com", "acme.example", "northwind.example.co.uk", "partner.example.org",
        "gmail.example" };
    static constexpr char const* kCompany[] = { "Acme Widgets Ltd", "Northwind Trading Limited", "Blue River LLP",
        "Harbour Analytics PLC", "Greenfield Holdings Ltd" };
    static constexpr char const* kStreet[] = { "Baker Street", "Station Road", "Elm Grove", "Market Square", "Mill Lane",
        "Kings Avenue" };
    static constexpr char const* kTopic[] = { "budget", "contract renewal", "Q3 plan", "supplier audit", "hiring plan",
        "launch", "board pack", "invoice", "office move", "pricing" };
    static constexpr char const* kProse[] = {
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
        "Many thanks for the quick turnaround, it made the difference with the steering group on Tuesday.",
        "The release notes for v2.4.1 are on the wiki, and the migration guide covers the schema changes in detail.",
        "Our costs rose by 12% in May, mostly freight, so the forecast for the second half needs another look.",
        "Short answer: yes, go ahead, and copy me on the reply so I can follow the thread.",
    };

    // Makes one draw. The result views a string literal, which has static storage, so the view
    // stays valid after the call and can be stored.
    std::string_view pick(auto const& list) { return list[m_random() % std::size(list)]; }
    // True when the draw is divisible by one_in, so roughly one call in one_in. one_in must not be
    // 0.
    bool chance(unsigned one_in) { return m_random() % one_in == 0; }

    // Draws once per character, so digits(8) costs eight draws. Leading zeros are kept, and n of 0
    // or less returns an empty string with no draw.
    std::string digits(int n)
    {
        std::string out;
        for (int i = 0; i < n; ++i)
            out += static_cast<char>('0' + m_random() % 10);
        return out;
    }

    // Maps only A to Z. Bytes of multi-byte UTF-8 sequences pass through unchanged.
    static std::string lower(std::string_view text)
    {
        std::string out(text);
        for (char& c : out)
            if (c >= 'A' && c <= 'Z')
                c = static_cast<char>(c - 'A' + 'a');
        return out;
    }

    // An address's local part: ASCII letters of the name (accented letters dropped).
    static std::string local_of(std::string_view name)
    {
        // Keeps a to z and the hyphen only: "O'Brien" becomes "obrien" and "Østergaard" becomes
        // "stergaard". A name of only non-ASCII letters would give an empty local part.
        std::string out;
        for (char c : lower(name))
            if ((c >= 'a' && c <= 'z') || c == '-')
                out += c;
        return out;
    }

    // A braced initializer evaluates its elements in order, so the first name is always drawn
    // before the last.
    Person person() { return Person { std::string(pick(kFirst)), std::string(pick(kLast)) }; }

    // Someone else's address at one of the domains.
    std::string address_of_someone()
    {
        // The domain is drawn in its own statement, before person() makes its two picks.
        std::string_view const domain = pick(kDomains);
        return address_of(person(), domain);
    }

    std::string address_of(Person const& who, std::string_view domain)
    {
        if (domain.empty())
            domain = pick(kDomains);
        std::string local = chance(2) ? local_of(who.first) + "." + local_of(who.last) : local_of(who.first);
        switch (m_random() % 5) {
        case 0: return fmt::format("{}@{}", local, domain);
        case 1: return fmt::format("\"{}, {}\" <{}@{}>", who.last, who.first, local, domain);
        default: return fmt::format("{} {} <{}@{}>", who.first, who.last, local, domain);
        }
    }

    // Five shapes, one of them fixed text with no names or numbers. The PO- shape draws its digits
    // before the topic pick.
    std::string subject(Person const& you)
    {
        switch (m_random() % 5) {
        case 0: return fmt::format("Re: {} review for {} {}", pick(kCompany), you.first, you.last);
        case 1: {
            std::string const order = digits(5);
            return fmt::format("Fwd: {} PO-{}XQZ", pick(kTopic), order);
        }
        case 2: return fmt::format("Call with {} {} about the {}", you.first, you.last, pick(kTopic));
        case 3: return fmt::format("{} ({})", pick(kTopic), digits(2) == "00" ? "urgent" : "Q3");
        default: return "Quick question";
        }
    }

    // One call in six returns the empty string, and "Hi team" carries no name.
    std::string greeting(Person const& you)
    {
        switch (m_random() % 6) {
        case 0: return fmt::format("Hi {},\n\n", you.first);
        case 1: return fmt::format("Dear {} {},\n\n", you.first, you.last);
        case 2: return fmt::format("Dear Ms. {}\n\n", you.last);
        case 3: return "Hi team,\n\n";
        case 4: return fmt::format("Hello {}\nHope you are well.\n\n", you.first);
        default: return "";
        }
    }

    std::string sentence() { return std::string(pick(kProse)); }

    // other is drawn on every call, even in cases that never use it, so each detail costs two
    // picks before the switch and removing it would shift every later draw.
    std::string detail(Person const& you)
    {
        Person other = person();
        // Cases 13 to 15 return the empty string, so about 3 paragraphs in 16 end without a
        // detail.
        switch (m_random() % 16) {
        case 0: {
            std::string const london_line = digits(4), london_exchange = digits(4), line = digits(4), exchange = digits(3);
            return fmt::format("You can reach me on 555-{}-{} or +44 20 {} {}.", exchange, line, london_exchange, london_line);
        }
        case 1: {
            std::string const ticket = digits(5), reference = digits(4);
            return fmt::format("Our reference is PO-{}XQZ and the ticket is AB{}.", reference, ticket);
        }
        case 2: {
            std::string const district = digits(1);
            std::string_view const street = pick(kStreet);
            std::string const number = digits(2);
            return fmt::format("The invoice goes to {} at {} {}, London SW1A {}AA.", pick(kCompany), number, street, district);
        }
        case 3: {
            std::string const sort3 = digits(2), sort2 = digits(2), sort1 = digits(2);
            return fmt::format("Account no: {} sort code {}-{}-{}.", digits(8), sort1, sort2, sort3);
        }
        case 4: return fmt::format("I copied {} {} and Mr {} on this.", other.first, other.last, pick(kLast));
        case 5: {
            // The octets are drawn fourth, third, then second inside the call, each from 0 to 249.
            auto const fourth = m_random() % 250, third = m_random() % 250;
            return fmt::format("The server at 10.{}.{}.{} was down for an hour.", m_random() % 250, third, fourth);
        }
        // This detail spans two lines, so a label and its name sit inside the paragraph.
        case 6: return fmt::format("Client name: {} {}\nCandidate: {} {}", you.first, you.last, other.first, other.last);
        case 7: return fmt::format("I have a meeting with {} {} about the {} tomorrow.", other.first, other.last, pick(kTopic));
        case 8: return fmt::format("Contact: {} {} for the room.", other.first, other.last);
        case 9: {
            std::string_view const billing = pick(kDomains);
            return fmt::format("Send it to {}@{} and to billing@{}.", local_of(other.first), pick(kDomains), billing);
        }
        case 10: {
            std::string const nino3 = digits(2), nino2 = digits(2), nino1 = digits(2);
            std::string const card3 = digits(4), card2 = digits(4);
            return fmt::format("Card on file 4111 {} {} {}, NI number AB {} {} {} C.", digits(4), card2, card3, nino1, nino2, nino3);
        }
        case 11: {
            std::string const key = digits(2), vat3 = digits(2), vat2 = digits(4);
            return fmt::format("VAT GB {} {} {}; the key is XK{}ZZ9.", digits(3), vat2, vat3, key);
        }
        case 12: return fmt::format("Ask {} if {} has the numbers.", you.first, other.first);
        default: return "";
        }
    }

    // Seven shapes. Only shape 1 puts a signature under a "-- " line, and the last shape puts a
    // name and street address under a bare "--" line.
    std::string signoff(Person const& me)
    {
        switch (m_random() % 7) {
        case 0: return fmt::format("Kind regards,\n{} {}\nSenior Consultant\n", me.first, me.last);
        case 1: {
            std::string const line = digits(4), exchange = digits(3);
            return fmt::format("Best,\n{}\n-- \n{} {} | {} | 555-{}-{}\n", me.first, me.first, me.last, pick(kCompany), exchange,
                line);
        }
        case 2: return fmt::format("Thanks,\n{}\n\nSent from my phone\n", me.first);
        case 3: return fmt::format("Regards, {}\n", me.first);
        case 4: return fmt::format("Best Regards\n{} {}\n", me.first, me.last);
        case 5: return fmt::format("Thanks, I will check and come back to you.\n{}\n", me.first);
        default: {
            std::string_view const street = pick(kStreet);
            return fmt::format("Cheers,\n{}\n--\n{} {}\n{} {}, {}\n", me.first, me.first, me.last, digits(2), street, "London");
        }
        }
    }

    // The only mutable state. Every drawing member reduces its 32-bit output with %.
    std::mt19937 m_random;
};

// Each call seeds a new generator, so generate and generate_dense with the same seed use separate
// streams that both start at that seed.
inline std::vector<pipeline::RawEmail> generate(std::size_t count, std::uint32_t seed = 12)
{
    return CorpusGenerator(seed).generate(count);
}

inline std::vector<pipeline::RawEmail> generate_dense(std::size_t count, std::uint32_t seed = 12)
{
    return CorpusGenerator(seed).generate_dense(count);
}

// The bytes a scrub reads: From, every To and Cc entry, subject and body.
inline std::size_t scrubbed_bytes(std::vector<pipeline::RawEmail> const& emails)
{
    // id, date and message_id are not counted. For example, a 20-byte From, a 15-byte subject, a
    // 500-byte body and two 30-byte To entries add 595.
    std::size_t total = 0;
    for (auto const& email : emails) {
        total += email.from.size() + email.subject.size() + email.body.size();
        for (auto const& entry : email.to)
            total += entry.size();
        for (auto const& entry : email.cc)
            total += entry.size();
    }
    return total;
}

}
