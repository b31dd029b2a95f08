/*
 * Checks the NER replacement step of NerScrubber at two levels. A table of cases drives the static
 * apply_entities_by_text directly, with the records seeded by one earlier entry so that each case
 * shows the pass appends after what is already there. The other tests load a tiny token classifier
 * through Installed. Installed copies a model fixture and the tokenizer into a temporary folder
 * per test and model, and deletes the folder on destruction. They then run
 * enhance_scrubbing_with_raw on single e-mails, and compare enhance_all_with_raw over many e-mails
 * against the one-at-a-time results for three exports of the classifier.
 */
#include <filesystem>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "pipeline/ner/model_pass.hpp"
#include "platform/tokenizer/tokenizer.hpp"
#include "support/matchers.hpp"

namespace {

using pipeline::Entity;
using pipeline::EntityKind;
using pipeline::NerScrubber;
using pipeline::PiiReplacement;

// Entities here carry zero in both numeric fields, so every expectation in the table rests on text
// and kind alone.
Entity person(std::string text) { return { std::move(text), 0, 0, EntityKind::Person }; }
Entity org(std::string text) { return { std::move(text), 0, 0, EntityKind::Organization }; }
// Expected record for a replaced text: person gives [PERSON] with NER_PERSON and anything else
// gives [ORG] with NER_ORG, with both trailing numeric fields zero.
PiiReplacement record(std::string original, bool is_person)
{
    return { std::move(original), is_person ? "[PERSON]" : "[ORG]", is_person ? "NER_PERSON" : "NER_ORG", 0, 0 };
}

// Worked through the second case: Acme Bank is the longer text, so "Acme Bank pays Acme" first
// becomes "[ORG] pays Acme", then Acme is replaced where it still appears, and the records follow
// that order. The card case shows matching is by exact bytes: IT and CARD occur only inside
// [CREDIT_CARD], which stays whole, and the lower-case card does not match CARD, so nothing is
// recorded.
TEST(NerReplace, DistinctTextsLongestFirstOutsidePlaceholders)
{
    // One row: a label for the trace, the input text, the entities found in it, the text
    // afterwards and the records the pass should append.
    struct Case {
        char const* name;
        std::string text;
        std::vector<Entity> entities;
        std::string result;
        std::vector<PiiReplacement> records;
    };
    // Three Acme entities give a single record although every occurrence is replaced, so records
    // are kept per distinct text, not per entity; in the Lee case the same text comes with two
    // kinds and the first in entity order decides.
    Case const cases[] = {
        { "every occurrence, one record", "Acme and Acme and Acme", { org("Acme"), org("Acme"), org("Acme") },
            "[ORG] and [ORG] and [ORG]", { record("Acme", false) } },
        { "longer text first; the shorter only where it remains", "Acme Bank pays Acme", { org("Acme"), org("Acme Bank") },
            "[ORG] pays [ORG]", { record("Acme Bank", false), record("Acme", false) } },
        { "shorter text found only inside the longer gets no record", "Acme Bank pays", { org("Acme"), org("Acme Bank") },
            "[ORG] pays", { record("Acme Bank", false) } },
        { "word boundaries ignored", "Ann read the Annual report", { person("Ann") },
            "[PERSON] read the [PERSON]ual report", { record("Ann", true) } },
        { "first entity's kind stands for its text", "Lee and Lee", { person("Lee"), org("Lee") },
            "[PERSON] and [PERSON]", { record("Lee", true) } },
        { "already replaced by the rules: no record", "Dear [PERSON_1],", { person("Ann") }, "Dear [PERSON_1],", {} },
        { "text with a bracket never applied", "see [x] here", { org("[x]"), org("x]") }, "see [x] here", {} },
        { "placeholder stays whole", "IT paid by [CREDIT_CARD]", { org("IT") }, "[ORG] paid by [CREDIT_CARD]", { record("IT", false) } },
        { "only inside a placeholder: no record", "card [CREDIT_CARD]", { org("IT"), org("CARD") }, "card [CREDIT_CARD]", {} },
        { "earlier placeholders of this pass stay whole", "Ann Org at ORG", { person("Ann Org"), org("ORG") },
            "[PERSON] at [ORG]", { record("Ann Org", true), record("ORG", false) } },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        std::string text = c.text;
        // A record already present must survive and stay first, since the pass appends its records
        // rather than replacing the vector.
        std::vector<PiiReplacement> records { record("kept", true) };
        NerScrubber::apply_entities_by_text(text, c.entities, records);
        EXPECT_EQ(text, c.result);
        std::vector<PiiReplacement> expected { record("kept", true) };
        expected.insert(expected.end(), c.records.begin(), c.records.end());
        EXPECT_EQ(records, expected);
    }
}

// Source-tree root given by the build; the fixture paths below are relative to it.
std::filesystem::path const kSource = VESTRIEL_SOURCE_DIR;

// Loads a NerScrubber from a fresh folder holding one classifier fixture and the shared tokenizer,
// and removes that folder when it goes out of scope.
struct Installed {
    std::filesystem::path folder;
    std::unique_ptr<NerScrubber> scrubber;

    // The folder name joins the running test's name and the model file name, so the three exports
    // loaded in one test, and different tests, do not share a folder.
    explicit Installed(std::string const& model = "token_classifier.onnx")
        : folder(std::filesystem::temp_directory_path()
              / ("ner_replace_" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()) + "_" + model))
    {
        std::filesystem::create_directories(folder);
        // Whatever the fixture is called, it lands as model.onnx beside tokenizer.json, the layout
        // from_dir is pointed at; overwrite_existing lets a folder left from an earlier run be
        // reused.
        std::filesystem::copy_file(kSource / "tests/fixtures/onnx" / model, folder / "model.onnx",
            std::filesystem::copy_options::overwrite_existing);
        std::filesystem::copy_file(kSource / "tests/fixtures/ner/tokenizer.json", folder / "tokenizer.json",
            std::filesystem::copy_options::overwrite_existing);
        auto loaded = NerScrubber::from_dir(folder);
        // A load failure is reported here without aborting; scrubber then stays null and each
        // test's ASSERT_TRUE on it stops the test.
        EXPECT_TRUE(loaded.has_value()) << loaded.error().display();
        if (loaded)
            scrubber = std::move(*loaded);
    }
    // Runs also when an ASSERT returns early from the test, so the copied files are removed in
    // that case too.
    ~Installed() { std::filesystem::remove_all(folder); }
};

// With the tiny classifier: Ann, X and É begin persons, Acme and IT organisations, Paris a
// location, Euro a misc name.
TEST(NerReplace, PersonsAndOrganisationsOfAtLeastTwoBytes)
{
    Installed model;
    ASSERT_TRUE(model.scrubber);
    pipeline::ScrubbedEmail email;
    email.id = "m1";
    email.subject_scrubbed = "Ann in Paris";
    email.body_scrubbed = "X and \u00c9 met Acme at Euro; Paris";
    // Worked through: in the subject Ann becomes [PERSON] while Paris, a location, stays. In the
    // body X is a one-byte person and stays, É is two bytes in UTF-8 and is replaced, Acme becomes
    // [ORG], and Euro, a misc name, stays. The subject's record comes first, then the body's in
    // longest-first order, with Acme (4 bytes) before É (2).
    auto done = model.scrubber->enhance_scrubbing_with_raw(email, "Ann in Paris", "X and \u00c9 met Acme at Euro; Paris");
    ASSERT_TRUE(done.has_value()) << done.error().display();
    EXPECT_EQ(email.subject_scrubbed, "[PERSON] in Paris");
    EXPECT_EQ(email.body_scrubbed, "X and [PERSON] met [ORG] at Euro; Paris");
    EXPECT_EQ(email.pii_replacements, (std::vector<PiiReplacement> { record("Ann", true), record("Acme", false), record("\u00c9", true) }));
}

// The subject is handled before the body, and a failure leaves the e-mail as the last completed
// part left it.
TEST(NerReplace, SubjectFailureChangesNothingBodyFailureKeepsTheSubject)
{
    Installed model;
    ASSERT_TRUE(model.scrubber);
    pipeline::ScrubbedEmail email;
    email.subject_scrubbed = "Ann";
    email.body_scrubbed = "Acme";
    // Whole-struct copy, so the check after the failing call covers every field, records included.
    auto const before = email;
    // The stray byte makes the subject fail with a Scrub error, and the e-mail must come back
    // untouched.
    EXPECT_THAT(model.scrubber->enhance_scrubbing_with_raw(email, "Ann \xff", "Acme"), testing_support::IsError(app::ErrorKind::Scrub));
    EXPECT_EQ(email, before);

    // This time the subject succeeds and keeps its replacement and record; only the failing body
    // stays as it was.
    EXPECT_THAT(model.scrubber->enhance_scrubbing_with_raw(email, "Ann", "Acme \xff"), testing_support::IsError(app::ErrorKind::Scrub));
    EXPECT_EQ(email.subject_scrubbed, "[PERSON]");
    EXPECT_EQ(email.body_scrubbed, "Acme");
    EXPECT_EQ(email.pii_replacements, (std::vector<PiiReplacement> { record("Ann", true) }));

    auto const unchanged = email;
    // Empty subject and body succeed and add no record.
    EXPECT_TRUE(model.scrubber->enhance_scrubbing_with_raw(email, "", "").has_value());
    EXPECT_EQ(email, unchanged);
}

// The batched pass over many e-mails must give each e-mail exactly what the pass one e-mail at
// a time gives: the same replacements and records, the same failures, also for texts cut
// into chunks, for batches that mix lengths and for texts met several times. So must the same
// classifier exported for one row at a time (inputs declared [1, sequence]), and one that
// declares an open batch axis but fails any run of several rows.
TEST(NerReplace, ManyAtOnceAsOneAtATime)
{
    Installed reference;
    ASSERT_TRUE(reference.scrubber);
    // Built from 700 short pieces, with "Acme paid Ann. " at each i where i % 50 == 7 and "X met
    // IT" at i % 90 == 3, so names recur throughout a text long enough to be split into chunks.
    std::string long_body;
    for (int i = 0; i < 700; ++i)
        long_body += i % 50 == 7 ? "Acme paid Ann. " : i % 90 == 3 ? "X met IT\n" : "and ";
    std::vector<std::pair<std::string, std::string>> texts {
        { "Ann in Paris", "X and \u00c9 met Acme at Euro; Paris" },
        { "", "" },
        { "Ann \xff", "Acme" },       // the subject fails: the e-mail stays as it is
        { "Ann", "Acme \xff" },       // the body fails: the subject's replacements stay
        { "IT", long_body },          // the body is read in chunks
        { long_body, "Ann" },
        { "", "Acme and Ann and IT" },
        { "Euro", "" },
    };
    // A text that is also a chunk of a longer one: read once for both.
    auto tokenizer = platform::tokenizer::Tokenizer::from_file(kSource / "tests/fixtures/ner/tokenizer.json");
    ASSERT_TRUE(tokenizer.has_value());
    // Truncation is turned off so that the encoding spans the whole body, not just the tokenizer's
    // maximum length, before split_chunks cuts it.
    tokenizer->no_truncation();
    auto const first_chunk = pipeline::ner::split_chunks(long_body, *tokenizer->encode(long_body)).front();
    // The chunk's start and end are byte offsets into long_body, so substr yields exactly the
    // first chunk's text, used here as a body on its own.
    texts.push_back({ "Ann", long_body.substr(first_chunk.start, first_chunk.end - first_chunk.start) });
    std::vector<pipeline::RawEmail> raws;
    std::vector<pipeline::ScrubbedEmail> batched;
    // Nine rounds of the nine subject/body pairs make 81 e-mails. Rounds 0, 3 and 6 append " and
    // Ann" to each subject, so every pair recurs both unchanged and with a changed subject. Index
    // 4 is round 0's IT pair with the long body, and index 5 is its long subject.
    for (int round = 0; round < 9; ++round) {
        for (auto const& [subject, body] : texts) {
            pipeline::RawEmail raw;
            raw.id = "r" + std::to_string(raws.size());
            raw.subject = round % 3 ? subject : subject + " and Ann";
            raw.body = body;
            pipeline::ScrubbedEmail email;
            email.id = "s" + std::to_string(raws.size());
            // The scrubbed fields start equal to the raw text, so every change comes from this
            // pass.
            email.subject_scrubbed = raw.subject;
            email.body_scrubbed = raw.body;
            email.pii_replacements = { record("kept", true) };
            raws.push_back(std::move(raw));
            batched.push_back(std::move(email));
        }
    }
    // Reference: each e-mail scrubbed on its own copy with the default export, keeping both the
    // changed e-mail and the result.
    auto const unscrubbed = batched;
    auto one_at_a_time = unscrubbed;
    std::vector<app::Result<void>> singles;
    for (std::size_t i = 0; i < raws.size(); ++i)
        singles.push_back(reference.scrubber->enhance_scrubbing_with_raw(one_at_a_time[i], raws[i].subject, raws[i].body));

    // The default export, one exported for a single row, and one that fails on several rows; each
    // must reproduce the reference exactly.
    for (char const* file : { "token_classifier.onnx", "token_classifier_batch1.onnx", "token_classifier_one_row.onnx" }) {
        SCOPED_TRACE(file);
        Installed model(file);
        ASSERT_TRUE(model.scrubber);
        // Reset from the untouched copies, since the previous model's pass changed batched in
        // place.
        batched = unscrubbed;
        auto results = model.scrubber->enhance_all_with_raw(batched, raws);
        // One result per e-mail, in the input's order.
        ASSERT_EQ(results.size(), raws.size());
        for (std::size_t i = 0; i < raws.size(); ++i) {
            SCOPED_TRACE(i);
            EXPECT_EQ(results[i].has_value(), singles[i].has_value());
            // Failures must match in message too, not only in whether they failed.
            if (!singles[i] && !results[i]) {
                EXPECT_EQ(results[i].error().display(), singles[i].error().display());
            }
            EXPECT_EQ(batched[i], one_at_a_time[i]);
        }
        // Guards against both passes doing nothing: the long body at index 4 and the long subject
        // at index 5 must actually change.
        EXPECT_NE(batched[4].body_scrubbed, raws[4].body);
        EXPECT_NE(batched[5].subject_scrubbed, raws[5].subject);
    }
}

}
