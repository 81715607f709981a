#pragma once

#include <map>
#include <string>

namespace bench
{
/** Every benchmark's counters (the medians of its repetitions where it was repeated), by name. */
using CountersByBenchmark = std::map<std::string, std::map<std::string, double>>;

/** Prints the session table: what automation, bypass, small blocks and program changes cost against
    the static case, and each limiter's worst blocks against its median block. */
void printSessionComparison (const CountersByBenchmark& counters);
} // namespace bench
