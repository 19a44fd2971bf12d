// Entry of the benchmark program: runs the paired benchmarks, then prints
// one table of ratios (ours / reference) with each goal and whether it holds.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>

#include "paired.h"

namespace {

std::vector<Comparison>& rows() {
  static std::vector<Comparison> all;
  return all;
}

// duration_text prints a time in the unit that keeps three significant digits readable.
void duration_text(char* out, std::size_t size, double seconds) {
  if (seconds >= 1) {
    std::snprintf(out, size, "%.3f s", seconds);
  } else if (seconds >= 1e-3) {
    std::snprintf(out, size, "%.3f ms", seconds * 1e3);
  } else {
    std::snprintf(out, size, "%.1f us", seconds * 1e6);
  }
}

void print_table() {
  std::printf("\n| What | Ours | Median | Against | Median | Pairs | Ratio | Goal | Met |\n");
  std::printf("|---|---|---:|---|---:|---:|---:|---|---|\n");
  for (const Comparison& r : rows()) {
    char ours[32], theirs[32];
    duration_text(ours, sizeof ours, r.ours_seconds);
    duration_text(theirs, sizeof theirs, r.theirs_seconds);
    std::printf("| %s | %s | %s | %s | %s | %zu | %.3f | %s | %s |\n", r.what.c_str(), r.ours_label.c_str(), ours,
                r.theirs_label.c_str(), theirs, r.pairs, r.ratio, r.goal_text,
                !r.has_goal ? "-" : r.met ? "yes" : "NO");
  }
}

}  // namespace

void record_comparison(const Comparison& row) { rows().push_back(row); }

double median(std::vector<double> samples) {
  if (samples.empty()) return 0;
  std::sort(samples.begin(), samples.end());
  const std::size_t mid = samples.size() / 2;
  return samples.size() % 2 == 1 ? samples[mid] : (samples[mid - 1] + samples[mid]) / 2;
}

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  print_table();
  return 0;
}
