/*
 * Starts the program by handing control to app::run; main then returns zero.
 */
#include "run.hpp"

int main()
{
    app::run();
}
