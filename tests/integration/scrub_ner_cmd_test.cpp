// The scrub commands through vestriel-cmd with the named-entity pass: no model installed,
// then the tiny token classifier installed in the data folder.

#include <filesystem>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "support/vestriel_cmd.hpp"

using testing::ElementsAre;
using testing::StartsWith;
using testing_support::CommandHome;

namespace {

// The root of the source tree. The model and tokenizer fixtures are copied from here into the
// home's data folder.
std::filesystem::path const kSource = VESTRIEL_SOURCE_DIR;

// One message whose body holds names the rules leave alone; the tiny classifier marks "Acme"
// an organisation and "Jones" a person.
std::string const kIngest = R"(set_raw_emails {"emails":[{"id":"1","from":"","to":[],"cc":[],"subject":"Acme","date":"",)"
                            R"("body":"the Acme Bank met Jones.","message_id":""}]})"
                            "\n";

// Collects the category of every pii_replacements record across all emails in an "ok" reply. A
// reply without that prefix becomes a single "not ok: ..." entry, so that a failed ElementsAre
// shows the offending line.
std::vector<std::string> categories(std::string const& line)
{
    if (!line.starts_with("ok "))
        return { "not ok: " + line };
    std::vector<std::string> out;
    for (auto const& email : nlohmann::json::parse(line.substr(3)))
        for (auto const& record : email.at("pii_replacements"))
            out.push_back(record.at("category").get<std::string>());
    return out;
}

TEST(ScrubNerCmd, RulesAloneWithoutAModelThenTheModelPass)
{
    CommandHome home;
    // The first run checks that scrubbing before any ingest fails, and that enabling NER with no
    // model installed is accepted ("ok null").
    auto without = home.run("scrub_emails\nupdate_settings {\"nerEnabled\":true}\n" + kIngest + "scrub_emails\n", {});
    ASSERT_EQ(without.size(), 4u);
    EXPECT_EQ(without[0], "err \"Scrub error: No raw emails to scrub. Ingest emails first.\"");
    EXPECT_EQ(without[1], "ok null");
    // With no model present only the rules run, and they find nothing in this message.
    EXPECT_THAT(categories(without[3]), ElementsAre());

    // The model and tokenizer are copied to the folder the commands read, inside the same home, so
    // that the second process finds them.
    auto folder = home.folder() / "data" / "com.vestriel.app" / "models" / "ner";
    std::filesystem::create_directories(folder);
    std::filesystem::copy_file(kSource / "tests/fixtures/onnx/token_classifier.onnx", folder / "model.onnx");
    std::filesystem::copy_file(kSource / "tests/fixtures/ner/tokenizer.json", folder / "tokenizer.json");
    auto with = home.run("update_settings {\"nerEnabled\":true}\n" + kIngest + "scrub_emails\nget_scrubbed_emails\n"
            "save_reviewed_emails {\"emails\":[]}\n",
        {});
    ASSERT_EQ(with.size(), 5u);
    // "Acme" is marked once in the subject and once in the body, then "Jones" in the body: two
    // organisations, then a person.
    EXPECT_THAT(categories(with[2]), ElementsAre("NER_ORG", "NER_ORG", "NER_PERSON"));
    auto const email = nlohmann::json::parse(with[2].substr(3)).at(0);
    EXPECT_EQ(email.at("subject_scrubbed"), "[ORG]");
    EXPECT_EQ(email.at("body_scrubbed"), "the [ORG] met [PERSON].");
    // get_scrubbed_emails returns exactly what scrub_emails replied.
    EXPECT_EQ(with[3], with[2]);
    // Saving an empty list of reviewed emails replies with 0.
    EXPECT_EQ(with[4], "ok 0");
}

}
