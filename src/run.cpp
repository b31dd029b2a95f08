#include "run.hpp"

#include <cstdio>
#include <cstdlib>

#include "config.hpp"
#include "state.hpp"

namespace app {

void run()
{
    AppState state(config::load_config());
    // The desktop window is the next piece of the application; until it exists there is
    // nothing to show, and a start that cannot open its window is a start-up failure.
    std::fputs("vestriel: this build has no desktop window; use vestriel-cmd to drive the backend\n", stderr);
    std::exit(101);
}

}
