/*
 * Scores each message embedding against the personal and the work anchor embeddings and writes
 * each verdict as JSON. A side's score is the mean dot product with its anchors; personal wins
 * only when its score is strictly higher, and confidence is the absolute gap between the two
 * scores.
 */
#include "pipeline/classifier.hpp"

#include <cmath>

namespace pipeline {

namespace {

float dot(std::vector<float> const& a, std::vector<float> const& b)
{
    // Vectors of unequal length are compared over their common prefix; extra entries are ignored.
    std::size_t const length = std::min(a.size(), b.size());
    float sum = 0;
    for (std::size_t i = 0; i < length; ++i)
        sum += a[i] * b[i];
    return sum;
}

float mean_similarity(std::vector<float> const& embedding, std::vector<std::vector<float>> const& anchors)
{
    // An empty anchor set scores 0 rather than dividing by zero.
    if (anchors.empty())
        return 0;
    float sum = 0;
    for (auto const& anchor : anchors)
        sum += dot(embedding, anchor);
    return sum / static_cast<float>(anchors.size());
}

}

void write_json(platform::json::Writer& writer, EmailClassification const& classification)
{
    writer.begin_object();
    writer.key("label");
    writer.string(classification.label);
    writer.key("confidence");
    writer.float32(classification.confidence);
    writer.key("work_score");
    writer.float32(classification.work_score);
    writer.key("personal_score");
    writer.float32(classification.personal_score);
    writer.end_object();
}

std::vector<EmailClassification> classify_emails_per_email(std::vector<std::vector<float>> const& embeddings,
    std::vector<std::vector<float>> const& personal_anchors, std::vector<std::vector<float>> const& work_anchors)
{
    std::vector<EmailClassification> verdicts;
    verdicts.reserve(embeddings.size());
    for (auto const& embedding : embeddings) {
        float personal = mean_similarity(embedding, personal_anchors);
        float work = mean_similarity(embedding, work_anchors);
        // Example: personal 0.42 and work 0.30 give "personal" with confidence 0.12; equal scores,
        // or a NaN, make the comparison false, so the label is "work".
        verdicts.push_back({ personal > work ? "personal" : "work", std::fabs(work - personal), work, personal });
    }
    return verdicts;
}

}
