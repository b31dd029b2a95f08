/*
 * Turns on random interleaving before initialising the benchmark library, and provides a console
 * reporter that records each case's real time by function name: its first iteration run, replaced
 * by the median aggregate when repetitions report one.
 */
#include "median_times.hpp"

#include <unistd.h>

namespace bench {

bool initialize_interleaved(int argc, char** argv)
{
    std::vector<char*> args(argv, argv + argc);
    std::string interleave = "--benchmark_enable_random_interleaving=true";
    // Index 0 is the program name, so the flag goes right after it; `interleave` must outlive the
    // Initialize call that reads it.
    args.insert(args.begin() + 1, interleave.data());
    int count = static_cast<int>(args.size());
    benchmark::Initialize(&count, args.data());
    return !benchmark::ReportUnrecognizedArguments(count, args.data());
}

MedianTimes::MedianTimes()
    : ConsoleReporter(::isatty(STDOUT_FILENO) ? OO_Defaults : OO_Tabular)
{
}

void MedianTimes::ReportRuns(std::vector<Run> const& runs)
{
    ConsoleReporter::ReportRuns(runs);
    for (auto const& run : runs) {
        auto const& name = run.run_name.function_name;
        if (run.run_type == Run::RT_Iteration && !times_.contains(name))
            times_[name] = run.GetAdjustedRealTime();
        if (run.run_type == Run::RT_Aggregate && run.aggregate_name == "median")
            times_[name] = run.GetAdjustedRealTime();
    }
}

double MedianTimes::operator[](std::string const& name) const
{
    auto found = times_.find(name);
    return found == times_.end() ? 0.0 : found->second;
}

}
