#pragma once
// What a command is given besides its arguments.

#include "endpoints.hpp"
#include "runtime.hpp"
#include "state.hpp"

namespace app {

struct Context {
    AppState& state;
    BlockingPool& blocking;
    EventSink& events;
    EndpointOverrides const& endpoints; // all unset in the shipped application
};

}
