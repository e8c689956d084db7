#pragma once

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace vorn::bench {

// Prints the usual console report and keeps the best time of each benchmark, named by its
// registered name and arguments ("windowReady/10000").
class BestTimes final : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override
    {
        for (const Run& run : runs) {
            if (run.run_type != Run::RT_Iteration || run.error_occurred) {
                continue;
            }
            std::string name = run.run_name.function_name;
            if (!run.run_name.args.empty()) {
                name += "/" + run.run_name.args;
            }
            const double time = run.GetAdjustedRealTime();
            const auto found = best.find(name);
            best[name] = found == best.end() ? time : std::min(found->second, time);
        }
        ConsoleReporter::ReportRuns(runs);
    }

    std::optional<double> time(const std::string& name) const
    {
        const auto found = best.find(name);
        return found == best.end() ? std::nullopt : std::optional(found->second);
    }

private:
    std::map<std::string, double> best;
};

struct Goal {
    bool atLeast = false; // the ratio must reach the limit, else stay within it
    double limit = 1.0;
};

// Numerator / denominator of the best times; nothing when either is missing (a skipped benchmark).
inline std::optional<double> bestRatio(const BestTimes& times, const std::string& numerator,
                                       const std::string& denominator)
{
    const auto a = times.time(numerator);
    const auto b = times.time(denominator);
    if (!a || !b) {
        return std::nullopt;
    }
    return *a / *b;
}

// Prints a ratio that has no goal, to compare with those that have.
inline void printFigure(const BestTimes& times, const std::string& what,
                        const std::string& numerator, const std::string& denominator)
{
    if (const auto ratio = bestRatio(times, numerator, denominator)) {
        std::printf("%-58s %6.3f  (no goal)\n", what.c_str(), *ratio);
    }
}

// Prints numerator / denominator of the best times against its goal; nothing when either is
// missing (a skipped benchmark).
inline void printRatio(const BestTimes& times, const std::string& what,
                       const std::string& numerator, const std::string& denominator, Goal goal)
{
    const auto found = bestRatio(times, numerator, denominator);
    if (!found) {
        return;
    }
    const double ratio = *found;
    const bool met = goal.atLeast ? ratio >= goal.limit : ratio <= goal.limit;
    std::printf("%-58s %6.3f  (goal %s %.2f: %s)\n", what.c_str(), ratio,
                goal.atLeast ? "at least" : "at most", goal.limit, met ? "met" : "NOT met");
}

} // namespace vorn::bench
