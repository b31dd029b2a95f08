/*
 * Builds synthetic business mails dense with personal data for benchmarks, one RawEmail per index,
 * with every drawn value coming from a single Mersenne Twister seeded at construction. message()
 * first draws four people. It then makes a fixed sequence of calls for digits, list picks and
 * prose sentences to fill the headers and the body, so each message depends on the seed and on how
 * many draws came before it. generate() calls message() for indices 0 to count-1 on one generator.
 * The free generate() wraps that with a fresh generator per call.
 */
#pragma once
// Generated business mail thick with personal data: about thirty replacements in a message of
// about 2 KB. Names in the headers and again in the greeting, the prose and the signature;
// labelled and meeting names; phone, card, account, sort-code, NINO and VAT numbers;
// references and codes; a postal address; and a quoted reply that repeats some of it.
// Deterministic for a seed.

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "pipeline/email.hpp"

namespace dense_corpus {

// Holds one random engine that every draw advances. Two instances with the same seed give the same
// messages only when their calls come in the same order.
class DenseGenerator {
public:
    explicit DenseGenerator(std::uint32_t seed)
        : m_random(seed)
    {
    }

    // Fills the headers, then appends the body piece by piece: greeting, name lines, the number
    // block, eleven prose sentences, the copy note, the signature and a quoted reply. The sender's
    // name recurs in the contact line, the signature and the reply. The recipient's name recurs in
    // the greeting and the reply header.
    pipeline::RawEmail message(std::size_t index)
    {
        // Four independent draws with nothing keeping them apart, so two roles can share a first
        // or last name.
        Person me = person(), you = person(), other = person(), client = person();
        pipeline::RawEmail email;
        // The id and the message id come from the index alone, not from the engine, so they are
        // the same across seeds.
        email.id = fmt::format("dense-{}", index);
        // Address local parts go through lower(), so Zoë becomes zo in the address while the
        // display name keeps the ë.
        email.from = fmt::format("{} {} <{}.{}@example.com>", me.first, me.last, lower(me.first), lower(me.last));
        email.to.push_back(fmt::format("{} {} <{}@client.example.org>", you.first, you.last, lower(you.first)));
        email.cc.push_back(fmt::format("{} {} <{}.{}@partner.example.org>", other.first, other.last, lower(other.first), lower(other.last)));
        // digits(8) keeps leading zeros, so the account number in the subject is always eight
        // characters long.
        email.subject = fmt::format("Re: account {} for {} {}", digits(8), client.first, client.last);
        // A fixed value rather than a drawn one, the same in every message.
        email.date = "2024-06-03T10:00:00Z";
        email.message_id = fmt::format("{}@example.com", index);

        std::string body = fmt::format("Dear {} {},\n\n", you.first, you.last);
        body += fmt::format("Following my call with {} {} this morning, here are the details for {} {}.\n\n", other.first,
            other.last, client.first, client.last);
        body += fmt::format("Client name: {} {}\nAccount holder: {} {}\nContact: {} {}\n\n", client.first, client.last,
            client.first, client.last, me.first, me.last);
        // Only the digit groups are drawn; the literal prefixes and separators are the same in
        // every message.
        body += fmt::format("Card on file 4111 {} {} {}, account no: {} and sort code {}-{}-{}.\n", digits(4), digits(4),
            digits(4), digits(8), digits(2), digits(2), digits(2));
        body += fmt::format("NI number AB {} {} {} C, VAT GB {} {} {}.\n", digits(2), digits(2), digits(2), digits(3),
            digits(4), digits(2));
        body += fmt::format("Our reference is PO-{}XQZ, the ticket is AB{} and the key XK{}ZZ9.\n", digits(5), digits(5),
            digits(2));
        body += fmt::format("Please call me on +44 20 7946 {} or 07700 900{}; the US desk is on 555-{}-{}.\n", digits(4),
            digits(3), digits(3), digits(4));
        // Each % 250 keeps an address octet in the range 0 to 249.
        body += fmt::format("The papers go to {} {} Street, London SW1A {}AA, and the server at 10.{}.{}.{} has the scans.\n\n",
            digits(2), pick(kStreet), digits(1), m_random() % 250, m_random() % 250, m_random() % 250);
        // Eleven picks with replacement from eight sentences, so a sentence can appear more than
        // once.
        for (int i = 0; i < 11; ++i) {
            body += pick(kProse);
            body += ' ';
        }
        body += fmt::format("I have copied Mr {} and {} on this; {} knows the history.\n\n", other.last, other.first, you.first);
        body += fmt::format("Best Regards\n{} {}\n{}\n\n", me.first, me.last, pick(kCompany));
        // The quoted reply repeats the recipient's name and address, the sender's first name and
        // the client's first name from above.
        body += fmt::format("On Mon, 3 Jun 2024 at 09:{}, {} {} <{}@client.example.org> wrote:\n", digits(2), you.first,
            you.last, lower(you.first));
        body += fmt::format("> Hi {},\n> Could you send the card 5500 {} {} {} details again?\n", me.first, digits(4), digits(4),
            digits(4));
        body += fmt::format("> Call {} on 07{} {} or write to {}@example.net.\n", client.first, digits(3), digits(6),
            lower(client.first));
        email.body = std::move(body);
        return email;
    }

    // One engine serves all messages, so message i depends on every draw made for messages 0 to
    // i-1. Calling message(5) on a fresh generator does not give the sixth message of generate(6).
    std::vector<pipeline::RawEmail> generate(std::size_t count)
    {
        std::vector<pipeline::RawEmail> emails;
        emails.reserve(count);
        for (std::size_t i = 0; i < count; ++i)
            emails.push_back(message(i));
        return emails;
    }

private:
    // Owned copies of the first and last names drawn from the static tables.
    struct Person {
        std::string first, last;
    };

    // The tables include non-ASCII names, which exercise lower(): Ségolène becomes sgolne.
    static constexpr char const* kFirst[] = { "John", "Mary", "Ann", "Robert", "Priya", "Zoë", "Lukas", "Fatima", "Chen",
        "Olga", "Mateo", "Sofia", "James", "Aisha", "Henrik", "Oliver", "Emma", "Noah", "Isabel", "Ségolène", "Björn",
        "Siobhán", "Tom", "Sam", "Ingrid", "Kofi", "Yuki", "Ahmed" };
    static constexpr char const* kLast[] = { "Smith", "Jones", "Müller", "Patel", "Nguyen", "García", "Kowalski", "Berg",
        "Tanaka", "Okafor", "Rossi", "Dubois", "Novak", "Larsen", "Hughes", "Reed", "Fernández", "Wright", "Mensah", "Lee" };
    static constexpr char const* kCompany[] = { "Acme Widgets Ltd", "Northwind Trading Limited", "Blue River LLP",
        "Harbour Analytics PLC" };
    static constexpr char const* kStreet[] = { "Baker", "Station", "Market", "Mill", "Kings" };
    static constexpr char const* kProse[] = {
        "Thanks for sending the draft over yesterday, the structure works well.",
        "We agreed that the budget stays at $12,500 for this quarter, with a review in June.",
        "Could you check the figures in the appendix? A few of them look about 2.5% too high.",
        "I have attached report_v2.pdf and the notes from the workshop.",
        "My view is that we should not commit to the 21st until the supplier confirms in writing.",
        "The client asked again about the timeline, and I said we would know by Friday.",
        "Please keep the tone of the proposal plain and direct.",
        "Legal are happy with clause 4 as long as the liability cap stays in place.",
    };

    // The auto parameter makes this a template. std::size gives each table's length, for example
    // 28 for kFirst. The returned view points into a static string literal, so it stays valid for
    // the whole program.
    std::string_view pick(auto const& list) { return list[m_random() % std::size(list)]; }

    // Returns n decimal characters, each being '0' plus one draw mod 10. For n = 0 the string is
    // empty and no draw is made.
    std::string digits(int n)
    {
        std::string out;
        for (int i = 0; i < n; ++i)
            out += static_cast<char>('0' + m_random() % 10);
        return out;
    }

    // ASCII letters only, lower-cased: an address's local part.
    static std::string lower(std::string_view text)
    {
        std::string out;
        for (char c : text) {
            if (c >= 'A' && c <= 'Z')
                out += static_cast<char>(c - 'A' + 'a');
            else if (c >= 'a' && c <= 'z')
                out += c;
        }
        return out;
    }

    // Draws the first name, then the last, and copies both out of the tables.
    Person person() { return Person { std::string(pick(kFirst)), std::string(pick(kLast)) }; }

    // The only source of randomness; the order of its draws fixes every generated value.
    std::mt19937 m_random;
};

// Makes a fresh generator on each call, so two calls with the same count and seed draw the same
// sequence.
inline std::vector<pipeline::RawEmail> generate(std::size_t count, std::uint32_t seed = 30)
{
    return DenseGenerator(seed).generate(count);
}

}
