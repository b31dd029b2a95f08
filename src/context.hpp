#pragma once
// What a command is given besides its arguments.

#include "runtime.hpp"
#include "state.hpp"

namespace app {

struct Context {
    AppState& state;
    BlockingPool& blocking;
    EventSink& events;
};

}
