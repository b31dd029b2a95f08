#pragma once

namespace platform::shell {
struct ApplicationContext;
struct AssetTable;
}

namespace app {

// The whole process: configuration, shared state, command handler, window, event loop.
// Every start-up failure ends the process with status 101 after one line on standard error;
// closing the window ends it with status 0.
void run();

// Builds the application context (identity, the window "main", permission tables, the UI's
// files, which it takes over). Runs once, on the start-up thread.
platform::shell::ApplicationContext run_inner(platform::shell::AssetTable assets);

}
