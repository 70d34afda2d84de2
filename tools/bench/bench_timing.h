// How sand_bench times its work: batches long enough to measure, GPU batches fenced with
// glFinish on both sides, medians rather than means, and GPU kernels that take turns in
// rounds so that drift of a shared machine hits all of them alike.
#pragma once

#include <functional>
#include <vector>

// One workload's figure: runs per second, the median of its timed batches.
struct Rate {
    double perSecond = 0.0;
    long batch = 0;             // runs in one batch, about minTime seconds' worth
};

// Workloads measured in interleaved rounds: perRound[k][i] is workload k's rate in round i.
struct Interleaved {
    std::vector<Rate> rates;
    std::vector<std::vector<double>> perRound;
};

// One workload's rate over another's within each round: the median over the rounds, and
// the lowest and highest round.
struct Ratio {
    double median = 0.0;
    double low = 0.0;
    double high = 0.0;
};

// `repeats` timed batches of `work` after a warm-up; gpu fences each batch with glFinish.
Rate timing_measure(const std::function<void()>& work, double minTime, int repeats, bool gpu);

// GPU workloads in `rounds` rounds; each round runs every workload's batch once, starting
// one workload later than the round before. With verbose, every round's rates go to stderr.
Interleaved timing_interleave(const std::vector<std::function<void()>>& work, double minTime, int rounds,
                              bool verbose);

// Workload a's rate over workload b's, round by round.
Ratio timing_ratio(const Interleaved& m, size_t a, size_t b);
