#pragma once
// Work or personal: each message's embedding against two small sets of anchor sentences.
// The score of a side is the mean dot product with its anchors (cosine similarity, since the
// embedder normalises every vector); the higher side wins, a tie or a NaN goes to "work".

#include <array>
#include <string>
#include <string_view>
#include <vector>

#include "platform/json_writer.hpp"

namespace pipeline {

struct EmailClassification {
    std::string label; // "work" or "personal"
    float confidence = 0;
    float work_score = 0;
    float personal_score = 0;

    bool operator==(EmailClassification const&) const = default;
};

void write_json(platform::json::Writer& writer, EmailClassification const& classification);

inline constexpr std::array<std::string_view, 4> PERSONAL_ANCHORS = {
    "personal family friends social casual weekend hobby vacation birthday",
    "hey how are you doing hope you are well catch up soon",
    "party dinner drinks plans weekend trip holiday fun",
    "kids school family reunion wedding anniversary celebration",
};

inline constexpr std::array<std::string_view, 4> DEFAULT_WORK_ANCHORS = {
    "professional business meeting project deadline report office corporate client",
    "please find attached document review approval submission",
    "schedule meeting agenda conference call action items follow up",
    "contract proposal budget invoice procurement tender specification",
};

// One verdict per message embedding, in order. Dot products run over the shorter length.
std::vector<EmailClassification> classify_emails_per_email(std::vector<std::vector<float>> const& embeddings,
    std::vector<std::vector<float>> const& personal_anchors, std::vector<std::vector<float>> const& work_anchors);

}
