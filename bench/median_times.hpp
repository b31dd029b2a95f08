// What the benchmarks that compare their cases share: repetitions run in random interleaving,
// so that a busy machine slows every case alike, and the time of each case (the median of its
// repetitions, else its one run) kept for the ratios printed afterwards.
#pragma once

#include <map>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

namespace bench {

// benchmark::Initialize with random interleaving turned on; false when an argument is unknown.
bool initialize_interleaved(int argc, char** argv);

class MedianTimes : public benchmark::ConsoleReporter {
public:
    // Plain tables when the output is not a terminal, so logs hold no colour codes.
    MedianTimes();

    void ReportRuns(std::vector<Run> const& runs) override;

    // Real time per iteration of the case named `name`, in the case's unit; 0 when it did not run.
    double operator[](std::string const& name) const;

private:
    std::map<std::string, double> times_;
};

}
