#pragma once
// A loaded named-entity model with its tokenizer, cached in AppState.

namespace pipeline {

class NerScrubber {
public:
    virtual ~NerScrubber() = default;
};

}
