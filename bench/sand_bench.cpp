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
//     the first loaded cell's own counter, so the other three loads wait for it: the most a
//     rule can reach that finds its block that way (the step kernel reads the grid's first
//     cell as its clock instead; bench/variants/block_read_clock.comp measures that),
//   - any further kernels named with --variant (candidate step kernels, say),
//   - the CPU model of the rule (sand_model_step) on one thread,
// and then the display pass alone (the program's own display shaders drawing a 2048 x 2048
// state into an offscreen framebuffer). GPU batches are timed with glFinish on both sides;
// the GPU kernels' batches take turns in rounds (each round starts one kernel later), and
// their ratios are medians over those rounds of the ratio within a round, printed with the
// lowest and highest round beside them.
//
// The reference kernels must have the step kernel's work-group size, so that all are
// dispatched alike; the run stops if one does not.
//
// Usage: sand_bench [--csv FILE] [--min-time SECONDS] [--repeats N] [--sizes A,B,..]
//                   [--variant FILE]... [--kernels-only] [--verbose]
// Run from the build directory: it loads shaders/ and bench/ from the working directory.
#include "cpu_load.h"
#include "fullscreen_triangle.h"
#include "gl_utils.h"
#include "sand_model.h"
#include "sand_sim.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include <unistd.h>

namespace {

const int kSides[] = {256, 512, 1024, 2048, 4096};
const int kDisplayGrid = 2048;
int g_repeats = 25;                   // interleaved rounds of the GPU kernels
const int kCpuRepeats = 3;            // timed batches of the CPU model and the display pass
bool g_verbose = false;               // every batch's rate on standard error
const char* const kStepShader = "shaders/sand_step.comp";

// The reference kernels, beside the program in the build tree; stepped through
// sand_step_gpu like the step kernel itself, so that all are fed and launched alike.
const char* const kCopyShader = "bench/copy.comp";
const char* const kBlockReadShader = "bench/block_read.comp";
const char* const kDependentBlockReadShader = "bench/block_read_dependent.comp";

double seconds_now()
{
    using Clock = std::chrono::steady_clock;
    return std::chrono::duration<double>(Clock::now().time_since_epoch()).count();
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// Seconds that `count` runs of `work` take. With gpu, glFinish before and after, so the
// batch holds exactly its own GPU work.
template <typename Work>
double time_batch(Work&& work, long count, bool gpu)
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

// Warms `work` up and returns a batch length that takes about minTime seconds.
template <typename Work>
long calibrate(Work&& work, double minTime, bool gpu)
{
    long count = 1;
    double elapsed = 0.0;
    // Doubling batches until one takes a tenth of the goal: warm-up and estimate at once.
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

struct Rate {
    double perSecond = 0.0;     // steps (or frames) per second, median of the batches
    long batch = 0;             // runs in one batch
};

// GPU workloads measured in rounds: in each round every workload runs one batch, in turn,
// so that drift of the machine hits all alike. perRound[k][i] is workload k's rate in
// round i; rates[k] holds its batch length and median rate.
struct Interleaved {
    std::vector<Rate> rates;
    std::vector<std::vector<double>> perRound;
};

Interleaved measure_interleaved(const std::vector<std::function<void()>>& work, double minTime)
{
    Interleaved m;
    m.rates.resize(work.size());
    m.perRound.resize(work.size());
    for (size_t k = 0; k < work.size(); ++k) {
        m.rates[k].batch = calibrate(work[k], minTime, true);
    }
    for (size_t k = 0; k < work.size(); ++k) {
        m.perRound[k].resize((size_t)g_repeats);
    }
    for (int i = 0; i < g_repeats; ++i) {
        // Each round starts one workload later, so that none always follows the same one.
        for (size_t j = 0; j < work.size(); ++j) {
            size_t k = (j + (size_t)i) % work.size();
            long batch = m.rates[k].batch;
            m.perRound[k][(size_t)i] = (double)batch / time_batch(work[k], batch, true);
        }
        if (g_verbose) {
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

// Workload a's rate over workload b's within each round: the median, and the lowest and
// highest round.
struct Ratio {
    double median = 0.0;
    double low = 0.0;
    double high = 0.0;
};

Ratio round_ratio(const Interleaved& m, size_t a, size_t b)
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

// "0.912 (0.897-0.925)": a ratio with its spread over the rounds.
std::string format_ratio(const Ratio& r)
{
    char text[64];
    snprintf(text, sizeof text, "%.3f (%.3f-%.3f)", r.median, r.low, r.high);
    return text;
}

template <typename Work>
Rate measure(Work&& work, double minTime, bool gpu)
{
    Rate rate;
    rate.batch = calibrate(work, minTime, gpu);
    std::vector<double> r;
    for (int i = 0; i < kCpuRepeats; ++i) {
        r.push_back((double)rate.batch / time_batch(work, rate.batch, gpu));
    }
    rate.perSecond = median(r);
    return rate;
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

// How often a word occurs in a file: the step shader's load and store call sites.
int count_in_file(const char* path, const char* word)
{
    char* text = load_text_file(path);
    if (!text) {
        return -1;
    }
    int n = 0;
    for (const char* p = strstr(text, word); p; p = strstr(p + 1, word)) {
        ++n;
    }
    free(text);
    return n;
}

// The GPU kernels in the order they are measured: the step kernel, the references, then
// the variants named on the command line.
enum { kStep, kCopy, kBlock, kDependent, kFirstVariant };

struct KernelRow {
    int side = 0;
    Interleaved gpu;    // rates and per-round rates, indexed as above
    Rate cpu;
    bool hasCpu = false;
};

struct DisplayRow {
    int width = 0;
    int height = 0;
    Rate frames;
};

// The display pass of falling_sand/main.cpp, one frame of it: clear, display program,
// its three uniforms, the state on texture unit 0, the fullscreen triangle.
struct DisplayPass {
    GLuint program = 0;
    FullscreenTriangle triangle{};
    const SandSim* state = nullptr;
    int width = 0;
    int height = 0;
};

void display_frame(const DisplayPass& d)
{
    glClear(GL_COLOR_BUFFER_BIT);
    glUseProgram(d.program);
    GLint resolution = glGetUniformLocation(d.program, "u_resolution");
    GLint gridSize = glGetUniformLocation(d.program, "u_gridSize");
    GLint state = glGetUniformLocation(d.program, "u_state");
    if (resolution >= 0) {
        glUniform2f(resolution, (float)d.width, (float)d.height);
    }
    if (gridSize >= 0) {
        glUniform2i(gridSize, d.state->width, d.state->height);
    }
    if (state >= 0) {
        glActiveTexture(GL_TEXTURE0);
        glBindTexture(GL_TEXTURE_2D, d.state->tex[0]);
        glUniform1i(state, 0);
    }
    fullscreen_triangle_draw(&d.triangle);
}

Rate measure_display(const SandSim* state, int width, int height, double minTime)
{
    GLuint renderbuffer = 0;
    GLuint framebuffer = 0;
    glGenRenderbuffers(1, &renderbuffer);
    glBindRenderbuffer(GL_RENDERBUFFER, renderbuffer);
    glRenderbufferStorage(GL_RENDERBUFFER, GL_RGBA8, width, height);
    glGenFramebuffers(1, &framebuffer);
    glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
    glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, renderbuffer);
    if (glCheckFramebufferStatus(GL_FRAMEBUFFER) != GL_FRAMEBUFFER_COMPLETE) {
        fprintf(stderr, "sand_bench: offscreen framebuffer %dx%d incomplete\n", width, height);
        exit(1);
    }
    glViewport(0, 0, width, height);
    glClearColor(0.0f, 0.0f, 0.0f, 1.0f);

    DisplayPass pass;
    pass.program = create_program_from_files("shaders/fullscreen.vert", "shaders/sand_display.frag");
    fullscreen_triangle_create(&pass.triangle);
    pass.state = state;
    pass.width = width;
    pass.height = height;

    Rate rate = measure([&] { display_frame(pass); }, minTime, true);

    fullscreen_triangle_destroy(&pass.triangle);
    glDeleteProgram(pass.program);
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    glDeleteFramebuffers(1, &framebuffer);
    glDeleteRenderbuffers(1, &renderbuffer);
    return rate;
}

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

// Name of a kernel for the tables: a variant's file name without folder and extension.
std::string kernel_name(const std::string& path)
{
    size_t slash = path.find_last_of('/');
    std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    size_t dot = name.find_last_of('.');
    return dot == std::string::npos ? name : name.substr(0, dot);
}

}  // namespace

int main(int argc, char** argv)
{
    const char* csvPath = nullptr;
    double minTime = 0.2;
    bool kernelsOnly = false;
    std::vector<int> sides(std::begin(kSides), std::end(kSides));
    std::vector<std::string> kernels = {kStepShader, kCopyShader, kBlockReadShader, kDependentBlockReadShader};
    for (int i = 1; i < argc; ++i) {
        if (strcmp(argv[i], "--csv") == 0 && i + 1 < argc) {
            csvPath = argv[++i];
        } else if (strcmp(argv[i], "--repeats") == 0 && i + 1 < argc) {
            g_repeats = atoi(argv[++i]);
            if (g_repeats < 1) {
                usage();
                return 2;
            }
        } else if (strcmp(argv[i], "--sizes") == 0 && i + 1 < argc) {
            sides.clear();
            for (char* p = argv[++i]; *p;) {
                char* end = nullptr;
                long side = strtol(p, &end, 10);
                if (end == p || side < 16 || side > 16384 || (*end && *end != ',')) {
                    usage();
                    return 2;
                }
                sides.push_back((int)side);
                p = *end ? end + 1 : end;
            }
        } else if (strcmp(argv[i], "--variant") == 0 && i + 1 < argc) {
            kernels.push_back(argv[++i]);
        } else if (strcmp(argv[i], "--kernels-only") == 0) {
            kernelsOnly = true;
        } else if (strcmp(argv[i], "--verbose") == 0) {
            g_verbose = true;
        } else if (strcmp(argv[i], "--min-time") == 0 && i + 1 < argc) {
            minTime = atof(argv[++i]);
            if (!(minTime > 0.0)) {
                usage();
                return 2;
            }
        } else {
            usage();
            return strcmp(argv[i], "--help") == 0 || strcmp(argv[i], "-h") == 0 ? 0 : 2;
        }
    }

    GLFWwindow* window = init_glfw_glad("sand_bench", 256, 256, true);
    if (!window) {
        return 1;
    }
    const char* renderer = (const char*)glGetString(GL_RENDERER);
    long cores = sysconf(_SC_NPROCESSORS_ONLN);
    const char* lpThreads = getenv("LP_NUM_THREADS");

    CpuSample loadStart = cpu_sample();
    std::vector<KernelRow> rows;
    std::vector<std::array<GLint, 2>> groups(kernels.size());
    for (int side : sides) {
        fprintf(stderr, "sand_bench: %dx%d ...\n", side, side);
        KernelRow row;
        row.side = side;

        std::vector<SandSim> sims(kernels.size(), SandSim{});
        for (size_t k = 0; k < kernels.size(); ++k) {
            if (!sand_init(&sims[k], side, side, kernels[k].c_str())) {
                return 1;
            }
            groups[k] = {sims[k].groupSize[0], sims[k].groupSize[1]};
        }
        // The references are dispatched as the step kernel is, work group for work group.
        for (size_t k = kCopy; k < kFirstVariant; ++k) {
            if (groups[k] != groups[kStep]) {
                fprintf(stderr,
                        "sand_bench: %s has %dx%d work groups, %s %dx%d: give the reference kernels"
                        " the step kernel's local size\n",
                        kernels[k].c_str(), groups[k][0], groups[k][1], kStepShader, groups[kStep][0],
                        groups[kStep][1]);
                return 1;
            }
        }
        // The same start for the step kernel and the CPU model: sand_init's random first
        // third, read back. The reference kernels' cost does not depend on the cells.
        std::vector<uint8_t> cells((size_t)side * (size_t)side);
        glPixelStorei(GL_PACK_ALIGNMENT, 1);
        glBindTexture(GL_TEXTURE_2D, sims[kStep].tex[0]);
        glGetTexImage(GL_TEXTURE_2D, 0, GL_RED_INTEGER, GL_UNSIGNED_BYTE, cells.data());
        glBindTexture(GL_TEXTURE_2D, 0);

        std::vector<std::function<void()>> work;
        for (SandSim& s : sims) {
            work.push_back([&s] { sand_step_gpu(&s); });
        }
        row.gpu = measure_interleaved(work, minTime);
        for (SandSim& s : sims) {
            sand_destroy(&s);
        }

        if (!kernelsOnly) {
            std::vector<uint8_t> next(cells.size());
            row.cpu = measure(
                [&] {
                    sand_model_step(cells.data(), next.data(), side, side);
                    cells.swap(next);
                },
                minTime, false);
            row.hasCpu = true;
        }
        rows.push_back(row);
    }

    // The display pass on a state that has run for a while, so grains have their shades.
    std::vector<DisplayRow> displays;
    if (!kernelsOnly) {
        fprintf(stderr, "sand_bench: display pass ...\n");
        SandSim s{};
        if (!sand_init(&s, kDisplayGrid, kDisplayGrid, kStepShader)) {
            return 1;
        }
        for (int i = 0; i < 300; ++i) {
            sand_step_gpu(&s);
        }
        glFinish();
        const int targets[][2] = {{800, 800}, {1920, 1080}};
        for (const auto& t : targets) {
            DisplayRow d;
            d.width = t[0];
            d.height = t[1];
            d.frames = measure_display(&s, d.width, d.height, minTime);
            displays.push_back(d);
        }
        sand_destroy(&s);
    }

    CpuSample loadEnd = cpu_sample();

    // --- the table ------------------------------------------------------------------------
    int loads = count_in_file(kStepShader, "imageLoad(");
    int stores = count_in_file(kStepShader, "imageStore(");
    printf("sand_bench  renderer: %s  |  CPU: %s, %ld cores%s%s\n", renderer ? renderer : "?",
           cpu_model_name().c_str(), cores, lpThreads ? ", LP_NUM_THREADS=" : "",
           lpThreads ? lpThreads : "");
    printf("bytes/cell/step (R8UI, 1 B per access): copy 1 imageLoad + 1 imageStore; block read and"
           " dependent block read 4 imageLoad (the cell's 2x2 block) + 1 imageStore; step kernel (%s)"
           " %d imageLoad + %d imageStore (the same block and the clock cell); loads beyond the first"
           " re-read bytes that other cells load, so all move >= 1 B read + 1 B written from memory\n",
           kStepShader, loads, stores);
    printf("work groups: %dx%d invocations for the step kernel and the references, one invocation"
           " a cell\n", groups[kStep][0], groups[kStep][1]);
    printf("timing: glFinish around each batch of N steps (>= %.2f s), after warm-up; the GPU"
           " kernels' batches take turns in each of %d rounds, each round starting one kernel"
           " later; rates are medians over the rounds; Mc/s = million cells per second\n",
           minTime, g_repeats);
    print_cpu_load(loadStart, loadEnd, "machine load during the run");
    printf("\n");

    const char* const rule = "------------+-----------------------+-----------------------"
                             "+-----------------------+-----------------------+-----------------------\n";
    printf("%-11s | %-21s | %-21s | %-21s | %-21s | %s\n", "rates", "step kernel", "copy kernel",
           "block read (4 loads)", "dependent block read", "CPU model (1 thread)");
    printf("%-11s | %10s %10s | %10s %10s | %10s %10s | %10s %10s | %10s %10s\n", "grid", "steps/s",
           "Mc/s", "steps/s", "Mc/s", "steps/s", "Mc/s", "steps/s", "Mc/s", "steps/s", "Mc/s");
    printf("%s", rule);
    for (const KernelRow& r : rows) {
        double cells = (double)r.side * (double)r.side;
        char grid[32];
        snprintf(grid, sizeof grid, "%dx%d", r.side, r.side);
        printf("%-11s |", grid);
        for (size_t k = kStep; k < kFirstVariant; ++k) {
            double rate = r.gpu.rates[k].perSecond;
            printf(" %10.1f %10.1f |", rate, rate * cells / 1e6);
        }
        if (r.hasCpu) {
            printf(" %10.2f %10.1f\n", r.cpu.perSecond, r.cpu.perSecond * cells / 1e6);
        } else {
            printf(" %10s %10s\n", "-", "-");
        }
    }
    printf("\n");
    printf("cells/s ratios, each the median over rounds of the ratio within a round (lowest-highest"
           " round in brackets): block read is the ceiling for a rule that loads a cell's 2x2 block,"
           " the dependent block read the ceiling for one that finds its block from the cell's own"
           " counter; step/CPU is of the median rates\n");
    printf("%-11s | %-21s | %-21s | %-21s | %-21s | %-21s | %s\n", "grid", "step/block",
           "step/dependent", "step/copy", "block/copy", "dependent/block", "step/CPU");
    printf("------------+-----------------------+-----------------------+-----------------------"
           "+-----------------------+-----------------------+-----------\n");
    for (const KernelRow& r : rows) {
        char grid[32];
        snprintf(grid, sizeof grid, "%dx%d", r.side, r.side);
        printf("%-11s | %-21s | %-21s | %-21s | %-21s | %-21s |", grid,
               format_ratio(round_ratio(r.gpu, kStep, kBlock)).c_str(),
               format_ratio(round_ratio(r.gpu, kStep, kDependent)).c_str(),
               format_ratio(round_ratio(r.gpu, kStep, kCopy)).c_str(),
               format_ratio(round_ratio(r.gpu, kBlock, kCopy)).c_str(),
               format_ratio(round_ratio(r.gpu, kDependent, kBlock)).c_str());
        if (r.hasCpu) {
            printf(" %10.1f\n", r.gpu.rates[kStep].perSecond / r.cpu.perSecond);
        } else {
            printf(" %10s\n", "-");
        }
    }
    if (kernels.size() > kFirstVariant) {
        printf("\n");
        printf("variants, measured in the same rounds: cells/s ratios as above\n");
        printf("%-28s %-11s | %-8s | %-21s | %-21s | %-21s\n", "variant", "grid", "groups", "variant/block",
               "variant/step", "variant/copy");
        printf("----------------------------------------+----------+-----------------------"
               "+-----------------------+----------------------\n");
        for (size_t k = kFirstVariant; k < kernels.size(); ++k) {
            for (const KernelRow& r : rows) {
                char grid[32];
                char group[32];
                snprintf(grid, sizeof grid, "%dx%d", r.side, r.side);
                snprintf(group, sizeof group, "%dx%d", groups[k][0], groups[k][1]);
                printf("%-28s %-11s | %-8s | %-21s | %-21s | %-21s\n", kernel_name(kernels[k]).c_str(), grid,
                       group, format_ratio(round_ratio(r.gpu, k, kBlock)).c_str(),
                       format_ratio(round_ratio(r.gpu, k, kStep)).c_str(),
                       format_ratio(round_ratio(r.gpu, k, kCopy)).c_str());
            }
        }
    }
    if (!displays.empty()) {
        printf("\n");
        printf("display pass alone (shaders/fullscreen.vert + shaders/sand_display.frag, %dx%d state,"
               " offscreen RGBA8)\n", kDisplayGrid, kDisplayGrid);
        printf("%-11s | %10s %10s\n", "target", "frames/s", "ms/frame");
        printf("------------+-----------------------\n");
        for (const DisplayRow& d : displays) {
            char target[32];
            snprintf(target, sizeof target, "%dx%d", d.width, d.height);
            printf("%-11s | %10.1f %10.3f\n", target, d.frames.perSecond, 1000.0 / d.frames.perSecond);
        }
    }
    fflush(stdout);

    if (csvPath) {
        FILE* csv = fopen(csvPath, "w");
        if (!csv) {
            fprintf(stderr, "sand_bench: cannot write '%s'\n", csvPath);
            return 1;
        }
        fprintf(csv, "# renderer: %s; CPU: %s, %ld cores\n", renderer ? renderer : "?",
                cpu_model_name().c_str(), cores);
        // Rates are medians over the rounds; each ratio is the median over rounds of the
        // ratio within a round, with its lowest and highest round.
        fprintf(csv, "side,rounds,step_steps_per_s,step_cells_per_s,copy_steps_per_s,copy_cells_per_s,"
                     "block_steps_per_s,block_cells_per_s,dependent_steps_per_s,dependent_cells_per_s,"
                     "cpu_steps_per_s,cpu_cells_per_s,"
                     "step_per_block,step_per_block_low,step_per_block_high,"
                     "step_per_dependent,step_per_dependent_low,step_per_dependent_high,"
                     "step_per_copy,step_per_copy_low,step_per_copy_high,"
                     "block_per_copy,block_per_copy_low,block_per_copy_high,"
                     "dependent_per_block,dependent_per_block_low,dependent_per_block_high\n");
        for (const KernelRow& r : rows) {
            double cells = (double)r.side * (double)r.side;
            fprintf(csv, "%d,%d", r.side, g_repeats);
            for (size_t k = kStep; k < kFirstVariant; ++k) {
                double rate = r.gpu.rates[k].perSecond;
                fprintf(csv, ",%.3f,%.0f", rate, rate * cells);
            }
            if (r.hasCpu) {
                fprintf(csv, ",%.4f,%.0f", r.cpu.perSecond, r.cpu.perSecond * cells);
            } else {
                fprintf(csv, ",,");
            }
            const size_t pairs[][2] = {
                {kStep, kBlock}, {kStep, kDependent}, {kStep, kCopy}, {kBlock, kCopy}, {kDependent, kBlock}};
            for (const auto& p : pairs) {
                Ratio ratio = round_ratio(r.gpu, p[0], p[1]);
                fprintf(csv, ",%.4f,%.4f,%.4f", ratio.median, ratio.low, ratio.high);
            }
            fprintf(csv, "\n");
        }
        for (size_t k = kFirstVariant; k < kernels.size(); ++k) {
            for (const KernelRow& r : rows) {
                Ratio block = round_ratio(r.gpu, k, kBlock);
                Ratio step = round_ratio(r.gpu, k, kStep);
                fprintf(csv, "# variant %s %dx%d: variant/block %.4f (%.4f-%.4f), variant/step %.4f (%.4f-%.4f)\n",
                        kernels[k].c_str(), r.side, r.side, block.median, block.low, block.high,
                        step.median, step.low, step.high);
            }
        }
        for (const DisplayRow& d : displays) {
            fprintf(csv, "# display %dx%d: %.3f frames/s, %.4f ms/frame\n", d.width, d.height,
                    d.frames.perSecond, 1000.0 / d.frames.perSecond);
        }
        fclose(csv);
    }

    glfwDestroyWindow(window);
    glfwTerminate();
    return 0;
}
