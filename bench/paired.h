// Side-by-side timing: each iteration times our operation and the reference
// one back to back, in an order drawn at random, so that drift of the machine
// (other builds, frequency changes) hits both sides alike. The clock is the
// thread's CPU time, so that time spent descheduled by other processes counts
// on neither side; operations that wait on another process time themselves.
#pragma once
#include <benchmark/benchmark.h>

#include <time.h>

#include <cstdio>
#include <random>
#include <string>
#include <type_traits>
#include <vector>

// One line of the closing table: medians of both sides and their ratio.
struct Comparison {
  std::string what;
  std::string ours_label;
  std::string theirs_label;
  double ours_seconds = 0;
  double theirs_seconds = 0;
  double ratio = 0;
  char goal_text[32] = "-";
  bool has_goal = false;
  bool met = false;
  std::size_t pairs = 0;
};

// What a comparison is held to: a ceiling on ours / theirs, a ratio that must
// stay near 1 (time independent of the data), or nothing (a "before" line).
struct Goal {
  enum Kind { kCeiling, kNearOne, kNone };
  Kind kind;
  double limit;  // kCeiling: ratio <= limit; kNearOne: |ratio - 1| <= limit - 1
};

// record_comparison adds a line to the table printed after all benchmarks.
void record_comparison(const Comparison& row);

double median(std::vector<double> samples);

inline double thread_cpu_seconds() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// seconds_of runs fn once and returns the CPU time it took, or the duration
// fn measured itself when it returns one (a double, in seconds).
template <class Fn>
double seconds_of(Fn& fn) {
  if constexpr (std::is_same_v<std::invoke_result_t<Fn&>, double>) {
    return fn();
  } else {
    const double start = thread_cpu_seconds();
    fn();
    return thread_cpu_seconds() - start;
  }
}

// run_interleaved is the body of a paired benchmark: per iteration both sides
// once, in random order (a strict alternation can fall into step with a
// periodic disturbance). The iteration time reported to the library is ours;
// both medians and the ratio become counters and a line of the closing table.
template <class Ours, class Theirs>
void run_interleaved(benchmark::State& state, const char* what, const char* ours_label, const char* theirs_label,
                     Goal goal, Ours ours, Theirs theirs) {
  std::vector<double> a, b;
  std::mt19937 order(12345);
  for (auto _ : state) {
    double ta, tb;
    if (order() & 1) {
      ta = seconds_of(ours);
      tb = seconds_of(theirs);
    } else {
      tb = seconds_of(theirs);
      ta = seconds_of(ours);
    }
    a.push_back(ta);
    b.push_back(tb);
    state.SetIterationTime(ta);
  }
  Comparison row;
  row.what = what;
  row.ours_label = ours_label;
  row.theirs_label = theirs_label;
  row.ours_seconds = median(a);
  row.theirs_seconds = median(b);
  row.ratio = row.ours_seconds / row.theirs_seconds;
  row.pairs = a.size();
  if (goal.kind == Goal::kNearOne) {
    std::snprintf(row.goal_text, sizeof row.goal_text, "1 +/- %.0f%%", (goal.limit - 1) * 100);
    row.met = row.ratio >= 2 - goal.limit && row.ratio <= goal.limit;
  } else if (goal.kind == Goal::kCeiling) {
    std::snprintf(row.goal_text, sizeof row.goal_text, "<= %.2f", goal.limit);
    row.met = row.ratio <= goal.limit;
  }
  row.has_goal = goal.kind != Goal::kNone;
  state.counters["ours_ms"] = row.ours_seconds * 1e3;
  state.counters["theirs_ms"] = row.theirs_seconds * 1e3;
  state.counters["ratio"] = row.ratio;
  record_comparison(row);
}
