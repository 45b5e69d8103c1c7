// A main for the Google Benchmark programs: repetitions run interleaved, so each
// benchmark and its baseline see the same moments of a shared, noisy machine;
// after the runs, a table of medians and of ratios against the baselines.
#ifndef ORVANE_BENCH_RATIOMAIN_H
#define ORVANE_BENCH_RATIOMAIN_H

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "BenchSupport.h"

namespace bench {

// numerator / denominator of the medians of real time per item (an iteration
// handles dNumeratorItems and dDenominatorItems items), with the target the ratio
// must not exceed (0: reported only).
struct Ratio {
  std::string strName;
  std::string strNumerator;
  std::string strDenominator;
  double dTarget;
  double dNumeratorItems = 1;
  double dDenominatorItems = 1;
};

class RatioReporter : public benchmark::ConsoleReporter {
 public:
  // Each repetition is kept for the summary; the console shows the aggregates.
  void ReportRuns(const std::vector<Run> &runs) override {
    std::vector<Run> aggregates;
    for (const Run &r : runs) {
      if (r.run_type == Run::RT_Aggregate) aggregates.push_back(r);
      if (r.error_occurred) std::printf("%s: %s\n", r.benchmark_name().c_str(), r.error_message.c_str());
      if (r.error_occurred || r.run_type != Run::RT_Iteration) continue;
      const std::string name = r.run_name.function_name;
      m_times[name].push_back(r.GetAdjustedRealTime());
      for (const auto &c : r.counters) m_counters[name][c.first].push_back(c.second.value);
    }
    if (!aggregates.empty()) ConsoleReporter::ReportRuns(aggregates);
  }

  double MedianTime(const std::string &name) const {
    auto it = m_times.find(name);
    return it == m_times.end() ? 0 : Median(it->second);
  }
  int Repetitions(const std::string &name) const {
    auto it = m_times.find(name);
    return it == m_times.end() ? 0 : static_cast<int>(it->second.size());
  }

  // Prints the summary; false when a target is missed.
  bool Summarise(const std::vector<Ratio> &ratios) const {
    std::printf("\n%-34s %8s %12s", "benchmark (median of repetitions)", "reps", "ns/iter");
    std::vector<std::string> counterNames;
    for (const auto &b : m_counters)
      for (const auto &c : b.second)
        if (std::find(counterNames.begin(), counterNames.end(), c.first) == counterNames.end())
          counterNames.push_back(c.first);
    for (const std::string &c : counterNames) std::printf(" %14s", c.c_str());
    std::printf("\n");
    for (const auto &t : m_times) {
      std::printf("%-34s %8d %12.2f", t.first.c_str(), Repetitions(t.first), Median(t.second));
      auto it = m_counters.find(t.first);
      for (const std::string &c : counterNames) {
        if (it != m_counters.end() && it->second.count(c) != 0) {
          std::printf(" %14.4g", Median(it->second.at(c)));
        } else {
          std::printf(" %14s", "-");
        }
      }
      std::printf("\n");
    }
    bool bAll = true;
    std::printf("\n%-44s %10s %10s %s\n", "ratio (medians, same run)", "ratio", "target", "");
    for (const Ratio &q : ratios) {
      const double num = MedianTime(q.strNumerator) / q.dNumeratorItems;
      const double den = MedianTime(q.strDenominator) / q.dDenominatorItems;
      if (num == 0 || den == 0) continue;
      const double ratio = num / den;
      const bool bMet = q.dTarget == 0 || ratio <= q.dTarget;
      bAll = bAll && bMet;
      char target[32] = "-";
      if (q.dTarget != 0) std::snprintf(target, sizeof target, "<= %.2f", q.dTarget);
      std::printf("%-44s %10.3f %10s %s\n", q.strName.c_str(), ratio, target,
                  q.dTarget == 0 ? "" : (bMet ? "met" : "MISSED"));
    }
    return bAll;
  }

 private:
  std::map<std::string, std::vector<double>> m_times;
  std::map<std::string, std::map<std::string, std::vector<double>>> m_counters;
};

// Runs the registered benchmarks with interleaved repetitions unless the command
// line says otherwise, then prints the summary. Returns 0 (missed targets are
// reported, not failed: this is a measurement, not a test).
inline int RunWithRatios(int argc, char **argv, const std::vector<Ratio> &ratios) {
  std::vector<std::string> args(argv, argv + argc);
  auto given = [&](const char *flag) {
    for (const std::string &a : args)
      if (a.rfind(flag, 0) == 0) return true;
    return false;
  };
  if (!given("--benchmark_repetitions")) args.push_back("--benchmark_repetitions=9");
  if (!given("--benchmark_enable_random_interleaving"))
    args.push_back("--benchmark_enable_random_interleaving=true");
  if (!given("--benchmark_min_time")) args.push_back("--benchmark_min_time=0.2");
  std::vector<char *> cargs;
  for (std::string &a : args) cargs.push_back(a.data());
  int n = static_cast<int>(cargs.size());
  cargs.push_back(nullptr);
  benchmark::Initialize(&n, cargs.data());
  if (benchmark::ReportUnrecognizedArguments(n, cargs.data())) return 1;
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.Summarise(ratios);
  benchmark::Shutdown();
  return 0;
}

}  // namespace bench

#endif  // ORVANE_BENCH_RATIOMAIN_H
