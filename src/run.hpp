#pragma once

namespace app {

// The whole process: configuration, shared state, command handler, window, event loop.
// Returns when the event loop ends; every start-up failure ends the process with status 101.
void run();

}
