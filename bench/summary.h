// A console reporter that also keeps each benchmark's rate, so that a
// program can print its figures as ratios against the baselines measured in
// the same run. With repetitions, the median is used.
#pragma once

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace bench {

class SummaryReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& r : runs) {
            if (r.error_occurred) continue;
            auto rate = r.counters.find("items_per_second");
            if (rate == r.counters.end()) continue;
            bool median = r.run_type == Run::RT_Aggregate && r.aggregate_name == "median";
            if (r.run_type == Run::RT_Aggregate && !median) continue;
            std::string name = r.run_name.str();
            // Names are kept without the "/real_time" every figure here carries.
            if (auto at = name.find("/real_time"); at != std::string::npos) name.erase(at, 10);
            // A median replaces the single runs it summarises.
            if (median || !medians_.count(name)) rates_[name] = rate->second.value;
            if (median) medians_[name] = true;
        }
    }

    // Items per second of a benchmark (its median with repetitions), 0 when it did not run.
    double rate(const std::string& name) const {
        auto it = rates_.find(name);
        return it == rates_.end() ? 0 : it->second;
    }

    // "label: <measured> vs <baseline> = <ratio>" where the ratio is the
    // measured rate over the baseline's (a throughput share, higher is better).
    void throughput(const char* label, const std::string& measured, const std::string& baseline,
                    const char* goal) const {
        double m = rate(measured), b = rate(baseline);
        if (m <= 0 || b <= 0) {
            std::printf("%s: not measured\n", label);
            return;
        }
        std::printf("%s: %.0f/s vs baseline %.0f/s = %.1f%% of the baseline (goal %s)\n", label, m, b,
                    100 * m / b, goal);
    }

    // The same as a cost: time per item of each and their quotient (lower is better).
    void cost(const char* label, const std::string& measured, const std::string& baseline, const char* goal) const {
        double m = rate(measured), b = rate(baseline);
        if (m <= 0 || b <= 0) {
            std::printf("%s: not measured\n", label);
            return;
        }
        std::printf("%s: %.1f us vs baseline %.1f us = %.2fx (goal %s)\n", label, 1e6 / m, 1e6 / b, b / m, goal);
    }

    // "label: <measured>/s vs <baseline>/s = <ratio>x (goal >= <min>x: met)":
    // a throughput ratio held against a goal.
    void atLeast(const char* label, const std::string& measured, const std::string& baseline,
                 double goal) const {
        double m = rate(measured), b = rate(baseline);
        if (m <= 0 || b <= 0) {
            std::printf("%s: not measured\n", label);
            return;
        }
        std::printf("%s: %.0f/s vs %.0f/s = %.2fx (goal >= %.1fx: %s)\n", label, m, b, m / b, goal,
                    m / b >= goal ? "met" : "NOT met");
    }

    // The same for a cost: time per item of each, and the measured one's
    // multiple of the baseline's against the largest multiple allowed.
    void atMost(const char* label, const std::string& measured, const std::string& baseline, double goal) const {
        double m = rate(measured), b = rate(baseline);
        if (m <= 0 || b <= 0) {
            std::printf("%s: not measured\n", label);
            return;
        }
        std::printf("%s: %.1f us vs %.1f us = %.2fx (goal <= %.1fx: %s)\n", label, 1e6 / m, 1e6 / b, b / m, goal,
                    b / m <= goal ? "met" : "NOT met");
    }

private:
    std::map<std::string, double> rates_;
    std::map<std::string, bool> medians_;
};

// Runs the benchmarks and then `summarise`. Unless the command line says
// otherwise, each benchmark is repeated `repetitions` times in random
// interleaving and reported by its median, so that a figure and its baseline
// are measured under the same (shared, changing) machine load.
inline int runWithSummary(int argc, char** argv, int repetitions,
                          const std::function<void(const SummaryReporter&)>& summarise) {
    std::vector<std::string> words(argv, argv + argc);
    auto given = [&](const char* flag) {
        for (const std::string& w : words)
            if (w.rfind(flag, 0) == 0) return true;
        return false;
    };
    if (!given("--benchmark_repetitions")) words.push_back("--benchmark_repetitions=" + std::to_string(repetitions));
    if (!given("--benchmark_enable_random_interleaving")) words.push_back("--benchmark_enable_random_interleaving=true");
    if (!given("--benchmark_report_aggregates_only")) words.push_back("--benchmark_report_aggregates_only=true");
    std::vector<char*> args;
    for (std::string& w : words) args.push_back(w.data());
    int count = static_cast<int>(args.size());
    args.push_back(nullptr);
    benchmark::Initialize(&count, args.data());
    if (benchmark::ReportUnrecognizedArguments(count, args.data())) return 1;
    SummaryReporter report;
    benchmark::RunSpecifiedBenchmarks(&report);
    std::printf("\n");
    summarise(report);
    benchmark::Shutdown();
    return 0;
}

}  // namespace bench
