#pragma once
// The work/personal verdict of one message.

#include <string>

namespace pipeline {

struct EmailClassification {
    std::string label; // "work" or "personal"
    float confidence = 0;
    float work_score = 0;
    float personal_score = 0;

    bool operator==(EmailClassification const&) const = default;
};

}
