// Number formatting and parsing, which every list screen runs for each cell,
// against the C library's own formatting and parsing of the same numbers as a
// baseline in the same run. Compare the ratio, not the absolute times.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "text/number_format.h"
#include "text/number_parse.h"

namespace {

std::vector<double> sampleNumbers() {
    std::vector<double> v;
    for (int i = 0; i < 1000; ++i) v.push_back((i * 7919 % 1000003) / 100.0 - 500);
    return v;
}

void BM_BaselineSnprintf(benchmark::State& state) {
    const auto numbers = sampleNumbers();
    char buf[64];
    for (auto _ : state)
        for (double d : numbers) benchmark::DoNotOptimize(std::snprintf(buf, sizeof buf, "%.2f", d));
}
BENCHMARK(BM_BaselineSnprintf);

void BM_SmartNumber(benchmark::State& state) {
    const auto numbers = sampleNumbers();
    for (auto _ : state)
        for (double d : numbers) benchmark::DoNotOptimize(tavlo::smartNumber(d));
}
BENCHMARK(BM_SmartNumber);

void BM_BaselineStrtod(benchmark::State& state) {
    std::vector<std::string> texts;
    for (double d : sampleNumbers()) texts.push_back(std::to_string(d));
    for (auto _ : state)
        for (const auto& t : texts) benchmark::DoNotOptimize(std::strtod(t.c_str(), nullptr));
}
BENCHMARK(BM_BaselineStrtod);

void BM_ParseNumber(benchmark::State& state) {
    std::vector<std::string> texts;
    for (double d : sampleNumbers()) texts.push_back(std::to_string(d));
    for (auto _ : state)
        for (const auto& t : texts) benchmark::DoNotOptimize(tavlo::parseNumber(t));
}
BENCHMARK(BM_ParseNumber);

}  // namespace
