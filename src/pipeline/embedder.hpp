#pragma once
// A loaded sentence-embedding model with its tokenizer, cached in AppState.

namespace pipeline {

class Embedder {
public:
    virtual ~Embedder() = default;
};

}
