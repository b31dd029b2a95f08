/*
 * Tests the work-anchor sentence builder and the per-email classifier, which scores each embedding
 * against personal and work anchor vectors and labels it by the higher mean score. The verdict's
 * JSON text is checked as well, down to float formatting and non-finite values.
 */
#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "commands/classify.hpp"
#include "pipeline/classifier.hpp"
#include "platform/json_writer.hpp"

using pipeline::classify_emails_per_email;
using pipeline::EmailClassification;

// Text that is only white space, including no-break and ideographic spaces, counts as empty, and
// two empty inputs give the defaults. Both present give five sentences and one alone gives four. A
// missing value still leaves its surrounding blanks, as in "procurement  specification".
TEST(WorkAnchors, TemplatesAndBlankRules)
{
    struct Case {
        char const* name;
        char const* job_title;
        char const* industry;
        std::vector<std::string> anchors;
    };
    Case const kCases[] = {
        { "both empty: the defaults", "", "", { pipeline::DEFAULT_WORK_ANCHORS.begin(), pipeline::DEFAULT_WORK_ANCHORS.end() } },
        { "only white space counts as empty", " \t\u00A0", "\u3000 ", { pipeline::DEFAULT_WORK_ANCHORS.begin(), pipeline::DEFAULT_WORK_ANCHORS.end() } },
        { "both present: five sentences", "Engineer", "Law",
            { "Law Engineer technical work project engineering design",
                "Law report review document submission Engineer deliverable",
                "schedule meeting agenda Law Engineer client conference call action items",
                "contract proposal budget invoice procurement Law specification tender",
                "professional business deadline report office corporate submission" } },
        { "job title only: outer blanks trimmed, inner kept, empty places keep their blanks", "  Site  Manager ", "",
            { "Site  Manager technical work project engineering design report",
                "schedule meeting agenda  Site  Manager client conference call action items",
                "contract proposal budget invoice procurement  specification tender",
                "professional business deadline report office corporate submission" } },
        { "industry only", "", "Retail",
            { "Retail technical work project engineering design report",
                "schedule meeting agenda Retail  client conference call action items",
                "contract proposal budget invoice procurement Retail specification tender",
                "professional business deadline report office corporate submission" } },
    };
    for (auto const& c : kCases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(cmd::build_work_anchors(c.job_title, c.industry), c.anchors);
    }
}

TEST(Classifier, ScoresLabelsAndConfidence)
{
    float const nan = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        char const* name;
        std::vector<float> embedding;
        std::vector<std::vector<float>> personal;
        std::vector<std::vector<float>> work;
        char const* label;
        float work_score;
        float personal_score;
    };
    // Worked example for the mean case: embedding {1, 1} against personal anchors {1, 0} and {0,
    // 0} gives dot products 1 and 0, mean 0.5, while work {0.2, 0.2} gives 0.4, so personal wins.
    // With the longer embedding only the first two values count: {1, 1}·{1, 0} = 1 against 0.5.
    // Personal must be strictly higher, so ties and NaN go to work.
    Case const kCases[] = {
        { "personal wins when strictly higher", { 1.0f }, { { 0.30f } }, { { 0.25f } }, "personal", 0.25f, 0.30f },
        { "a tie goes to work", { 1, 0 }, { { 0.5f, 0 } }, { { 0.5f, 1 } }, "work", 0.5f, 0.5f },
        { "mean over the anchors", { 1, 1 }, { { 1, 0 }, { 0, 0 } }, { { 0.2f, 0.2f } }, "personal", 0.4f, 0.5f },
        { "no anchors scores 0", { 1 }, {}, { { -0.5f } }, "personal", -0.5f, 0.0f },
        { "longer embedding compared on the anchors' length", { 1, 1, 100 }, { { 1, 0 } }, { { 0, 0.5f } }, "personal", 0.5f, 1.0f },
        { "NaN goes to work", { nan }, { { 1 } }, { { 1 } }, "work", nan, nan },
    };
    for (auto const& c : kCases) {
        SCOPED_TRACE(c.name);
        auto verdicts = classify_emails_per_email({ c.embedding }, c.personal, c.work);
        ASSERT_EQ(verdicts.size(), 1u);
        EXPECT_EQ(verdicts[0].label, c.label);
        // NaN never equals itself, so the NaN case checks only that the work score is NaN.
        if (std::isnan(c.work_score)) {
            EXPECT_TRUE(std::isnan(verdicts[0].work_score));
            continue;
        }
        EXPECT_FLOAT_EQ(verdicts[0].work_score, c.work_score);
        EXPECT_FLOAT_EQ(verdicts[0].personal_score, c.personal_score);
        // Confidence is exactly the absolute gap between the two scores.
        EXPECT_EQ(verdicts[0].confidence, std::fabs(verdicts[0].work_score - verdicts[0].personal_score));
    }
    // No embeddings give no verdicts, whatever the anchors.
    EXPECT_TRUE(classify_emails_per_email({}, { { 1 } }, { { 1 } }).empty());
}

// 0.3f − 0.25f is written as 0.050000012, the shortest text that reads back as that float, while
// 0.25 and 0.3 keep their short forms. An infinite confidence is written as null.
TEST(Classifier, VerdictJsonUsesShortestFloatText)
{
    auto verdicts = classify_emails_per_email({ { 1.0f } }, { { 0.3f } }, { { 0.25f } });
    EXPECT_EQ(platform::json::to_json_text(verdicts), R"([{"label":"personal","confidence":0.050000012,"work_score":0.25,"personal_score":0.3}])");
    EmailClassification odd { "work", std::numeric_limits<float>::infinity(), 0, 0 };
    EXPECT_EQ(platform::json::to_json_text(odd), R"({"label":"work","confidence":null,"work_score":0,"personal_score":0})");
}
