#pragma once
// GMime is initialised once per process, on first use, from whichever thread comes first.

namespace pipeline {

void ensure_gmime();

}
