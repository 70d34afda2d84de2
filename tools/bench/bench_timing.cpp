// How sand_bench times its work (see bench_timing.h).
#include "bench_timing.h"

#include <glad/gl.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>

static double seconds_now()
{
    using Clock = std::chrono::steady_clock;
    return std::chrono::duration<double>(Clock::now().time_since_epoch()).count();
}

static double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// Seconds that `count` runs of `work` take. With gpu, glFinish before and after, so the
// batch holds exactly its own GPU work.
static double time_batch(const std::function<void()>& work, long count, bool gpu)
{
    if (gpu) {
        glFinish();
    }
    double start = seconds_now();
    for (long i = 0; i < count; ++i) {
        work();
    }
    if (gpu) {
        glFinish();
    }
    return seconds_now() - start;
}

// Warms `work` up and returns a batch length that takes about minTime seconds: batches
// double until one takes a tenth of that, warm-up and estimate at once.
static long calibrate(const std::function<void()>& work, double minTime, bool gpu)
{
    long count = 1;
    double elapsed = 0.0;
    for (;;) {
        elapsed = time_batch(work, count, gpu);
        if (elapsed >= 0.1 * minTime || count >= (1L << 24)) {
            break;
        }
        count *= 2;
    }
    double perRun = elapsed / (double)count;
    return std::max(1L, (long)std::ceil(minTime / perRun));
}

Rate timing_measure(const std::function<void()>& work, double minTime, int repeats, bool gpu)
{
    Rate rate;
    rate.batch = calibrate(work, minTime, gpu);
    std::vector<double> r;
    for (int i = 0; i < repeats; ++i) {
        r.push_back((double)rate.batch / time_batch(work, rate.batch, gpu));
    }
    rate.perSecond = median(r);
    return rate;
}

Interleaved timing_interleave(const std::vector<std::function<void()>>& work, double minTime, int rounds,
                              bool verbose)
{
    Interleaved m;
    m.rates.resize(work.size());
    m.perRound.assign(work.size(), std::vector<double>((size_t)rounds));
    for (size_t k = 0; k < work.size(); ++k) {
        m.rates[k].batch = calibrate(work[k], minTime, true);
    }
    for (int i = 0; i < rounds; ++i) {
        // Each round starts one workload later, so that none always follows the same one.
        for (size_t j = 0; j < work.size(); ++j) {
            size_t k = (j + (size_t)i) % work.size();
            long batch = m.rates[k].batch;
            m.perRound[k][(size_t)i] = (double)batch / time_batch(work[k], batch, true);
        }
        if (verbose) {
            fprintf(stderr, "  round %d:", i);
            for (size_t k = 0; k < work.size(); ++k) {
                fprintf(stderr, " %.1f", m.perRound[k][(size_t)i]);
            }
            fprintf(stderr, " per s\n");
        }
    }
    for (size_t k = 0; k < work.size(); ++k) {
        m.rates[k].perSecond = median(m.perRound[k]);
    }
    return m;
}

Ratio timing_ratio(const Interleaved& m, size_t a, size_t b)
{
    std::vector<double> ratios;
    for (size_t i = 0; i < m.perRound[a].size(); ++i) {
        ratios.push_back(m.perRound[a][i] / m.perRound[b][i]);
    }
    Ratio r;
    r.median = median(ratios);
    r.low = *std::min_element(ratios.begin(), ratios.end());
    r.high = *std::max_element(ratios.begin(), ratios.end());
    return r;
}
