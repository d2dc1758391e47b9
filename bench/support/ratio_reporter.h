#pragma once
// A console reporter that also prints, for each benchmark named
// "X/..." with a baseline named "Baseline_X/...", the ratio of their real
// times measured in the same run.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>

namespace tavlo::bench {

class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const auto& r : runs)
            if (r.run_type == Run::RT_Iteration && !r.error_occurred) times_[r.benchmark_name()] = r.GetAdjustedRealTime();
    }
    void Finalize() override {
        ConsoleReporter::Finalize();
        for (const auto& [name, t] : times_) {
            if (name.rfind("Baseline_", 0) == 0) continue;
            const auto base = times_.find("Baseline_" + name);
            if (base == times_.end() || base->second <= 0) continue;
            std::printf("ratio %-50s %.2f x baseline\n", name.c_str(), t / base->second);
        }
    }

private:
    std::map<std::string, double> times_;
};

// main() for a benchmark program that prints ratios.
inline int runWithRatios(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}

}  // namespace tavlo::bench
