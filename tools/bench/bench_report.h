// What one sand_bench run measured, and the two ways it is reported: the table on standard
// output and the CSV that tools/plot_bench.sh and tools/bench.sh's goal checks read by
// column name.
#pragma once

#include "bench_timing.h"
#include "cpu_load.h"

#include <array>
#include <string>
#include <vector>

// The GPU kernels in the order they are measured: the step kernel, the three references,
// then any variants named on the command line.
enum BenchKernel : size_t { kStep, kCopy, kBlock, kDependent, kFirstVariant };

// One grid side: every GPU kernel's rates in the same rounds, and the CPU model's.
struct KernelRow {
    int side = 0;
    Interleaved gpu;    // indexed by BenchKernel
    Rate cpu;
    bool hasCpu = false;
};

// The display pass alone at one target size.
struct DisplayRow {
    int width = 0;
    int height = 0;
    Rate frames;
};

struct BenchRun {
    std::string renderer;
    std::string cpuModel;
    long cores = 0;
    std::string lpThreads;                      // LP_NUM_THREADS, empty when unset
    double minTime = 0.0;                       // seconds in one timed batch
    int rounds = 0;                             // interleaved rounds of the GPU kernels
    std::vector<std::string> kernels;           // shader paths, indexed by BenchKernel
    std::vector<std::array<int, 2>> groups;     // each kernel's work-group size
    std::vector<KernelRow> rows;
    int displayGrid = 0;                        // side of the state the display pass draws
    std::vector<DisplayRow> displays;
    CpuSample loadStart;
    CpuSample loadEnd;
};

// The tables: rates, ratios, variants, display pass.
void bench_report_print(const BenchRun* run);

// The kernel figures as CSV. Returns false, with a message, if the file cannot be written.
bool bench_report_write_csv(const BenchRun* run, const char* path);
