// sand_bench: how fast the step kernel runs on this driver, next to what bounds it.
//
// In one run and one GL context it measures, per square grid side from 256 to 4096:
//   - the project's step kernel (sand_init + sand_step_gpu),
//   - a trivial copy kernel dispatched exactly the same way (one imageLoad, one
//     imageStore per cell): the most this driver does per cell at all,
//   - a block-read kernel, dispatched the same way again, that loads the four cells of its
//     cell's 2 x 2 block, ORs them and stores one byte: the most a rule that reads a cell's
//     block can reach here (llvmpipe pays for every load, taken branch or not),
//   - a dependent block-read kernel: the same four loads, but the block's offset comes from
//     the first loaded cell's own counter, so the other three loads wait for it (the step
//     kernel reads the grid's first cell as its clock instead; --variant
//     bench/block_read_clock.comp measures that),
//   - any further kernels named with --variant (candidate step kernels, say),
//   - the CPU model of the rule (sand_model_step) on one thread,
// and then the display pass alone (the program's own pass, sand_display_draw, and display
// shaders drawing a 2048 x 2048 state into an offscreen framebuffer). The GPU kernels'
// batches take turns in rounds, and their ratios are medians over those rounds of the ratio
// within a round, printed with the lowest and highest round beside them (bench_timing.h).
//
// The reference kernels must have the step kernel's work-group size, so that all are
// dispatched alike; the run stops if one does not.
//
// Usage: sand_bench [--csv FILE] [--min-time SECONDS] [--repeats N] [--sizes A,B,..]
//                   [--variant FILE]... [--kernels-only] [--verbose]
// Run from the build directory: it loads shaders/ and bench/ from the working directory.
#include "bench_report.h"
#include "bench_timing.h"
#include "cpu_load.h"
#include "gl_utils.h"
#include "offscreen_display.h"
#include "sand_model.h"
#include "sand_readback.h"
#include "sand_sim.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <functional>
#include <string>
#include <vector>

#include <unistd.h>

namespace {

const char* const kStepShader = "shaders/sand_step.comp";
// The reference kernels, beside the program in the build tree; stepped through
// sand_step_gpu like the step kernel itself, so that all are fed and launched alike.
const char* const kReferenceShaders[] = {"bench/copy.comp", "bench/block_read.comp",
                                         "bench/block_read_dependent.comp"};
const int kCpuRepeats = 3;            // timed batches of the CPU model and the display pass
const int kDisplayGrid = 2048;
const int kDisplaySteps = 300;        // the display pass draws a state this old, its grains shaded
const int kDisplayTargets[][2] = {{800, 800}, {1920, 1080}};

struct Options {
    const char* csvPath = nullptr;
    double minTime = 0.2;
    int rounds = 25;
    bool kernelsOnly = false;
    bool verbose = false;
    std::vector<int> sides = {256, 512, 1024, 2048, 4096};
    std::vector<std::string> variants;
};

void usage()
{
    fprintf(stderr,
            "usage: sand_bench [--csv FILE] [--min-time SECONDS] [--repeats N] [--sizes A,B,..]\n"
            "                  [--variant FILE]... [--kernels-only] [--verbose]\n"
            "  --csv FILE          also write the kernel figures as CSV\n"
            "  --min-time SECONDS  length of one timed batch (default 0.2)\n"
            "  --repeats N         interleaved rounds of the GPU kernels, median reported (default 25)\n"
            "  --sizes A,B,..      grid sides (default 256,512,1024,2048,4096)\n"
            "  --variant FILE      one more compute shader measured in the same rounds (repeatable)\n"
            "  --kernels-only      skip the CPU model and the display pass\n"
            "  --verbose           every batch's rate on standard error\n");
}

// "256,512": the grid sides, each 16 to 16384. False for anything else.
bool parse_sides(const char* text, std::vector<int>* sides)
{
    sides->clear();
    for (const char* p = text; *p;) {
        char* end = nullptr;
        long side = strtol(p, &end, 10);
        if (end == p || side < 16 || side > 16384 || (*end && *end != ',')) {
            return false;
        }
        sides->push_back((int)side);
        p = *end ? end + 1 : end;
    }
    return !sides->empty();
}

// Returns -1 to go on, or the exit status when the run ends here (help, bad arguments).
int parse_arguments(int argc, char** argv, Options* o)
{
    for (int i = 1; i < argc; ++i) {
        const char* arg = argv[i];
        bool hasValue = i + 1 < argc;
        bool ok = true;
        if (strcmp(arg, "--csv") == 0 && hasValue) {
            o->csvPath = argv[++i];
        } else if (strcmp(arg, "--min-time") == 0 && hasValue) {
            o->minTime = atof(argv[++i]);
            ok = o->minTime > 0.0;
        } else if (strcmp(arg, "--repeats") == 0 && hasValue) {
            o->rounds = atoi(argv[++i]);
            ok = o->rounds >= 1;
        } else if (strcmp(arg, "--sizes") == 0 && hasValue) {
            ok = parse_sides(argv[++i], &o->sides);
        } else if (strcmp(arg, "--variant") == 0 && hasValue) {
            o->variants.push_back(argv[++i]);
        } else if (strcmp(arg, "--kernels-only") == 0) {
            o->kernelsOnly = true;
        } else if (strcmp(arg, "--verbose") == 0) {
            o->verbose = true;
        } else {
            usage();
            return strcmp(arg, "--help") == 0 || strcmp(arg, "-h") == 0 ? 0 : 2;
        }
        if (!ok) {
            usage();
            return 2;
        }
    }
    return -1;
}

std::string cpu_model_name()
{
    std::ifstream in("/proc/cpuinfo");
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind("model name", 0) == 0) {
            size_t colon = line.find(':');
            if (colon != std::string::npos) {
                size_t start = line.find_first_not_of(" \t", colon + 1);
                return start == std::string::npos ? "" : line.substr(start);
            }
        }
    }
    return "unknown";
}

// Every kernel of the run on one side x side grid, in interleaved rounds. Leaves the step
// kernel's starting grid (sand_init's random first third) in *cells for the CPU model, and
// each kernel's work-group size in run->groups. False after a reported failure.
bool measure_kernels(BenchRun* run, int side, bool verbose, KernelRow* row, std::vector<uint8_t>* cells)
{
    std::vector<SandSim> sims(run->kernels.size(), SandSim{});
    run->groups.resize(run->kernels.size());
    for (size_t k = 0; k < run->kernels.size(); ++k) {
        if (!sand_init(&sims[k], side, side, run->kernels[k].c_str())) {
            return false;
        }
        run->groups[k] = {sims[k].groupSize[0], sims[k].groupSize[1]};
    }
    // The references are dispatched as the step kernel is, work group for work group.
    for (size_t k = kCopy; k < kFirstVariant; ++k) {
        if (run->groups[k] != run->groups[kStep]) {
            fprintf(stderr,
                    "sand_bench: %s has %dx%d work groups, %s %dx%d: give the reference kernels"
                    " the step kernel's local size\n",
                    run->kernels[k].c_str(), run->groups[k][0], run->groups[k][1], kStepShader,
                    run->groups[kStep][0], run->groups[kStep][1]);
            return false;
        }
    }
    // The reference kernels' cost does not depend on the cells, the CPU model's might.
    *cells = sand_read_texture(sims[kStep].tex[0], side, side);

    std::vector<std::function<void()>> work;
    for (SandSim& s : sims) {
        work.push_back([&s] { sand_step_gpu(&s); });
    }
    row->side = side;
    row->gpu = timing_interleave(work, run->minTime, run->rounds, verbose);
    for (SandSim& s : sims) {
        sand_destroy(&s);
    }
    return true;
}

// The CPU model on one thread, stepping on from the given grid.
Rate measure_cpu_model(std::vector<uint8_t> cells, int side, double minTime)
{
    std::vector<uint8_t> next(cells.size());
    return timing_measure(
        [&] {
            sand_model_step(cells.data(), next.data(), side, side);
            cells.swap(next);
        },
        minTime, kCpuRepeats, false);
}

// The display pass alone at each target size, drawing a state that has run for a while.
bool measure_display_pass(BenchRun* run)
{
    SandSim s{};
    if (!sand_init(&s, kDisplayGrid, kDisplayGrid, kStepShader)) {
        return false;
    }
    for (int i = 0; i < kDisplaySteps; ++i) {
        sand_step_gpu(&s);
    }
    glFinish();
    run->displayGrid = kDisplayGrid;
    for (const auto& target : kDisplayTargets) {
        OffscreenDisplay display{};
        offscreen_display_create(&display, target[0], target[1]);
        DisplayRow row;
        row.width = target[0];
        row.height = target[1];
        row.frames = timing_measure([&] { offscreen_display_draw(&display, &s); }, run->minTime, kCpuRepeats, true);
        run->displays.push_back(row);
        offscreen_display_destroy(&display);
    }
    sand_destroy(&s);
    return true;
}

}  // namespace

int main(int argc, char** argv)
{
    // --- arguments ----------------------------------------------------------------------
    Options options;
    int status = parse_arguments(argc, argv, &options);
    if (status >= 0) {
        return status;
    }

    GLFWwindow* window = init_glfw_glad("sand_bench", 256, 256, SwapInterval::uncapped);
    if (!window) {
        return 1;
    }
    BenchRun run;
    const char* renderer = (const char*)glGetString(GL_RENDERER);
    run.renderer = renderer ? renderer : "?";
    run.cpuModel = cpu_model_name();
    run.cores = sysconf(_SC_NPROCESSORS_ONLN);
    run.lpThreads = getenv("LP_NUM_THREADS") ? getenv("LP_NUM_THREADS") : "";
    run.minTime = options.minTime;
    run.rounds = options.rounds;
    run.kernels.push_back(kStepShader);
    run.kernels.insert(run.kernels.end(), std::begin(kReferenceShaders), std::end(kReferenceShaders));
    run.kernels.insert(run.kernels.end(), options.variants.begin(), options.variants.end());
    run.loadStart = cpu_sample();

    for (int side : options.sides) {
        fprintf(stderr, "sand_bench: %dx%d ...\n", side, side);
        // --- kernels ----------------------------------------------------------------------
        KernelRow row;
        std::vector<uint8_t> cells;
        if (!measure_kernels(&run, side, options.verbose, &row, &cells)) {
            return 1;
        }
        // --- CPU model, from the step kernel's start --------------------------------------
        if (!options.kernelsOnly) {
            row.cpu = measure_cpu_model(cells, side, options.minTime);
            row.hasCpu = true;
        }
        run.rows.push_back(row);
    }

    // --- display pass -------------------------------------------------------------------
    if (!options.kernelsOnly) {
        fprintf(stderr, "sand_bench: display pass ...\n");
        if (!measure_display_pass(&run)) {
            return 1;
        }
    }
    run.loadEnd = cpu_sample();

    // --- report -------------------------------------------------------------------------
    bench_report_print(&run);
    if (options.csvPath && !bench_report_write_csv(&run, options.csvPath)) {
        return 1;
    }

    glfwDestroyWindow(window);
    glfwTerminate();
    return 0;
}
