// sand_bench's report (see bench_report.h). Each figure is named once, in the two column
// tables below; the printed table and the CSV both walk them.
#include "bench_report.h"

#include "gl_utils.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <string>

namespace {

// The rate columns: a title for the table, a prefix for the CSV columns.
struct KernelColumn {
    // Indexes KernelRow's gpu.rates, so a column finds its figure by kernel, whatever its place in
    // the table.
    BenchKernel kernel;
    const char* title;
    const char* csv;
};
// The order here is the column order of both outputs. A title has 21 characters to fit in; a
// longer one pushes the bars of the heading line out of step with the rows.
const KernelColumn kKernelColumns[] = {
    {kStep, "step kernel", "step"},
    {kCopy, "copy kernel", "copy"},
    {kBlock, "block read (4 loads)", "block"},
    {kDependent, "dependent block read", "dependent"},
};

// The ratio columns: kernel a's cells/s over kernel b's, round by round.
struct RatioColumn {
    // The numerator; b is the denominator, so a figure above 1 means that a got through more cells
    // per second.
    BenchKernel a;
    BenchKernel b;
    const char* title;
    const char* csv;
};
// Each csv name makes three CSV columns: step_per_block, step_per_block_low and
// step_per_block_high. The scripts find columns by these names, so renaming one breaks its
// readers.
const RatioColumn kRatioColumns[] = {
    {kStep, kBlock, "step/block", "step_per_block"},
    {kStep, kDependent, "step/dependent", "step_per_dependent"},
    {kStep, kCopy, "step/copy", "step_per_copy"},
    {kBlock, kCopy, "block/copy", "block_per_copy"},
    {kDependent, kBlock, "dependent/block", "dependent_per_block"},
};

// "0.912 (0.897-0.925)": a ratio with its spread over the rounds.
std::string format_ratio(const Ratio& r)
{
    char text[64];
    snprintf(text, sizeof text, "%.3f (%.3f-%.3f)", r.median, r.low, r.high);
    return text;
}

// Returns a string so that callers can pad it with %-11s; "16384x16384" fills those 11 characters
// exactly.
std::string format_size(int width, int height)
{
    char text[32];
    snprintf(text, sizeof text, "%dx%d", width, height);
    return text;
}

// A table's rule: the first column's dashes, then `columns` columns of `width` dashes.
void print_rule(int columns, int width, int lastWidth)
{
    // Twelve dashes: the 11 characters of the first column and the space before its bar.
    printf("------------");
    for (int i = 0; i < columns; ++i) {
        // The last column may be narrower: the ratio table ends in a single " %10.1f" field, 11
        // wide, while its other columns are 23 wide, 21 characters and a space on either side.
        printf("+%s", std::string((size_t)(i + 1 < columns ? width : lastWidth), '-').c_str());
    }
    printf("\n");
}

// A kernel's name for the tables: its file name without folder and extension.
std::string kernel_name(const std::string& path)
{
    // "bench/block_read.comp" loses its folder at the last slash and its extension at the last
    // dot, giving "block_read".
    size_t slash = path.find_last_of('/');
    std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    size_t dot = name.find_last_of('.');
    return dot == std::string::npos ? name : name.substr(0, dot);
}

// How often a word occurs in a file: the step shader's load and store call sites.
int count_in_file(const char* path, const char* word)
{
    // The text belongs to this function, which frees it after counting. A file that cannot be
    // loaded gives -1, which is distinct from a count of 0.
    char* text = load_text_file(path);
    if (!text) {
        return -1;
    }
    int n = 0;
    // This is a plain text search: a match in a shader comment counts too, and a call inside a
    // loop counts once.
    for (const char* p = strstr(text, word); p; p = strstr(p + 1, word)) {
        ++n;
    }
    free(text);
    return n;
}

// Needs at least one measured grid, since groups is filled while kernels are measured and is
// indexed here. The step shader is read again from its path, so the working directory must still
// be the one it was loaded from.
void print_header(const BenchRun* run)
{
    const char* step = run->kernels[kStep].c_str();
    // With LP_NUM_THREADS unset, both the label and the value are empty strings and the line ends
    // after the cores.
    printf("sand_bench  renderer: %s  |  CPU: %s, %ld cores%s%s\n", run->renderer.c_str(), run->cpuModel.c_str(),
           run->cores, run->lpThreads.empty() ? "" : ", LP_NUM_THREADS=", run->lpThreads.c_str());
    printf("bytes/cell/step (R8UI, 1 B per access): copy 1 imageLoad + 1 imageStore; block read and"
           " dependent block read 4 imageLoad (the cell's 2x2 block) + 1 imageStore; step kernel (%s)"
           " %d imageLoad + %d imageStore (the same block and the clock cell); loads beyond the first"
           " re-read bytes that other cells load, so all move >= 1 B read + 1 B written from memory\n",
           step, count_in_file(step, "imageLoad("), count_in_file(step, "imageStore("));
    // The step kernel's size can speak for the references because measure_kernels fails the run
    // when theirs differ.
    printf("work groups: %dx%d invocations for the step kernel and the references, one invocation"
           " a cell\n", run->groups[kStep][0], run->groups[kStep][1]);
    printf("timing: glFinish around each batch of N steps (>= %.2f s), after warm-up; the GPU"
           " kernels' batches take turns in each of %d rounds, each round starting one kernel"
           " later; rates are medians over the rounds; Mc/s = million cells per second\n",
           run->minTime, run->rounds);
    print_cpu_load(run->loadStart, run->loadEnd, "machine load during the run");
    printf("\n");
}

// The CPU model has no entry in kKernelColumns, so its column is added by hand after each loop and
// by the + 1 in the rule's column count.
void print_rates(const BenchRun* run)
{
    printf("%-11s |", "rates");
    for (const KernelColumn& c : kKernelColumns) {
        printf(" %-21s |", c.title);
    }
    printf(" %s\n", "CPU model (1 thread)");
    printf("%-11s |", "grid");
    // Runs one pass more than there are kernels: the extra pass heads the CPU column and ends the
    // line instead of drawing a bar.
    for (size_t i = 0; i <= std::size(kKernelColumns); ++i) {
        printf(" %10s %10s%s", "steps/s", "Mc/s", i < std::size(kKernelColumns) ? " |" : "\n");
    }
    print_rule((int)std::size(kKernelColumns) + 1, 23, 23);
    for (const KernelRow& r : run->rows) {
        // A step updates the whole grid, so cells/s is steps/s times side squared: side 1024 at
        // 1000 steps/s gives 1048.6 Mc/s.
        double cells = (double)r.side * (double)r.side;
        printf("%-11s |", format_size(r.side, r.side).c_str());
        for (const KernelColumn& c : kKernelColumns) {
            double rate = r.gpu.rates[c.kernel].perSecond;
            printf(" %10.1f %10.1f |", rate, rate * cells / 1e6);
        }
        // Without this check a run with --kernels-only would show Rate's default of 0 as if it had
        // been measured.
        if (r.hasCpu) {
            printf(" %10.2f %10.1f\n", r.cpu.perSecond, r.cpu.perSecond * cells / 1e6);
        } else {
            printf(" %10s %10s\n", "-", "-");
        }
    }
    printf("\n");
}

// These figures need not equal the quotient of the rates table. If a runs at 10, 20, 30 and b at
// 10, 10, 30 over three rounds, the medians give 20/10 = 2, but the ratios 1, 2, 1 have the median
// 1.
void print_ratios(const BenchRun* run)
{
    printf("cells/s ratios, each the median over rounds of the ratio within a round (lowest-highest"
           " round in brackets): block read is the ceiling for a rule that loads a cell's 2x2 block,"
           " the dependent block read the ceiling for one that finds its block from the cell's own"
           " counter; step/CPU is of the median rates\n");
    printf("%-11s |", "grid");
    for (const RatioColumn& c : kRatioColumns) {
        printf(" %-21s |", c.title);
    }
    printf(" %s\n", "step/CPU");
    print_rule((int)std::size(kRatioColumns) + 1, 23, 11);
    for (const KernelRow& r : run->rows) {
        printf("%-11s |", format_size(r.side, r.side).c_str());
        for (const RatioColumn& c : kRatioColumns) {
            printf(" %-21s |", format_ratio(timing_ratio(r.gpu, c.a, c.b)).c_str());
        }
        if (r.hasCpu) {
            // The CPU model is timed outside the GPU rounds, so there is no ratio per round and no
            // spread to show. hasCpu also keeps the default rate of 0 out of the division.
            printf(" %10.1f\n", r.gpu.rates[kStep].perSecond / r.cpu.perSecond);
        } else {
            printf(" %10s\n", "-");
        }
    }
}

// Each variant over the block read, the step kernel and the copy, in the same rounds.
void print_variants(const BenchRun* run)
{
    // kFirstVariant is also the number of fixed kernels, 4, so a list no longer than that holds no
    // variants.
    if (run->kernels.size() <= kFirstVariant) {
        return;
    }
    printf("\n");
    printf("variants, measured in the same rounds: cells/s ratios as above\n");
    printf("%-28s %-11s | %-8s | %-21s | %-21s | %-21s\n", "variant", "grid", "groups", "variant/block",
           "variant/step", "variant/copy");
    printf("----------------------------------------+----------+-----------------------"
           "+-----------------------+----------------------\n");
    // Variants form the outer loop, so one variant's grid sizes stand together. groups holds one
    // entry per kernel, rewritten at each side, so its rows all show the size from the last side
    // measured.
    for (size_t k = kFirstVariant; k < run->kernels.size(); ++k) {
        for (const KernelRow& r : run->rows) {
            printf("%-28s %-11s | %-8s | %-21s | %-21s | %-21s\n", kernel_name(run->kernels[k]).c_str(),
                   format_size(r.side, r.side).c_str(), format_size(run->groups[k][0], run->groups[k][1]).c_str(),
                   format_ratio(timing_ratio(r.gpu, k, kBlock)).c_str(),
                   format_ratio(timing_ratio(r.gpu, k, kStep)).c_str(),
                   format_ratio(timing_ratio(r.gpu, k, kCopy)).c_str());
        }
    }
}

// Prints nothing, not even a heading, when the display pass was skipped.
void print_displays(const BenchRun* run)
{
    if (run->displays.empty()) {
        return;
    }
    printf("\n");
    printf("display pass alone (shaders/fullscreen.vert + shaders/sand_display.frag, %dx%d state,"
           " offscreen RGBA8)\n", run->displayGrid, run->displayGrid);
    printf("%-11s | %10s %10s\n", "target", "frames/s", "ms/frame");
    printf("------------+-----------------------\n");
    for (const DisplayRow& d : run->displays) {
        // Milliseconds per frame are the inverse of the rate: 250 frames/s is 4 ms.
        printf("%-11s | %10.1f %10.3f\n", format_size(d.width, d.height).c_str(), d.frames.perSecond,
               1000.0 / d.frames.perSecond);
    }
}

}  // namespace

void bench_report_print(const BenchRun* run)
{
    print_header(run);
    print_rates(run);
    print_ratios(run);
    print_variants(run);
    print_displays(run);
    // Pushes the table out before the caller goes on to the CSV, whose error messages go to
    // stderr.
    fflush(stdout);
}

bool bench_report_write_csv(const BenchRun* run, const char* path)
{
    // Replaces what an earlier run left at this path.
    FILE* csv = fopen(path, "w");
    if (!csv) {
        fprintf(stderr, "sand_bench: cannot write '%s'\n", path);
        return false;
    }
    // Lines that start with '#' stand outside the columns; this one comes even before the column
    // names, so a reader has to skip them.
    fprintf(csv, "# renderer: %s; CPU: %s, %ld cores\n", run->renderer.c_str(), run->cpuModel.c_str(), run->cores);

    // Rates are medians over the rounds; each ratio is the median over rounds of the ratio
    // within a round, with its lowest and highest round.
    fprintf(csv, "side,rounds");
    // The names and the values below come from the same tables in the same order, which keeps them
    // matched: 2 + 4 x 2 + 2 + 5 x 3 = 27 columns.
    for (const KernelColumn& c : kKernelColumns) {
        fprintf(csv, ",%s_steps_per_s,%s_cells_per_s", c.csv, c.csv);
    }
    fprintf(csv, ",cpu_steps_per_s,cpu_cells_per_s");
    for (const RatioColumn& c : kRatioColumns) {
        fprintf(csv, ",%s,%s_low,%s_high", c.csv, c.csv, c.csv);
    }
    fprintf(csv, "\n");

    for (const KernelRow& r : run->rows) {
        double cells = (double)r.side * (double)r.side;
        fprintf(csv, "%d,%d", r.side, run->rounds);
        for (const KernelColumn& c : kKernelColumns) {
            double rate = r.gpu.rates[c.kernel].perSecond;
            // Cells per second are written whole here, not in millions as in the printed table.
            fprintf(csv, ",%.3f,%.0f", rate, rate * cells);
        }
        if (r.hasCpu) {
            fprintf(csv, ",%.4f,%.0f", r.cpu.perSecond, r.cpu.perSecond * cells);
        } else {
            // Two empty fields hold the CPU columns' place; without them every ratio would slide
            // two columns to the left.
            fprintf(csv, ",,");
        }
        for (const RatioColumn& c : kRatioColumns) {
            Ratio ratio = timing_ratio(r.gpu, c.a, c.b);
            fprintf(csv, ",%.4f,%.4f,%.4f", ratio.median, ratio.low, ratio.high);
        }
        fprintf(csv, "\n");
    }
    // Variants differ from run to run, so they go into '#' lines and leave the set of columns
    // fixed.
    for (size_t k = kFirstVariant; k < run->kernels.size(); ++k) {
        for (const KernelRow& r : run->rows) {
            Ratio block = timing_ratio(r.gpu, k, kBlock);
            Ratio step = timing_ratio(r.gpu, k, kStep);
            fprintf(csv, "# variant %s %dx%d: variant/block %.4f (%.4f-%.4f), variant/step %.4f (%.4f-%.4f)\n",
                    run->kernels[k].c_str(), r.side, r.side, block.median, block.low, block.high, step.median,
                    step.low, step.high);
        }
    }
    for (const DisplayRow& d : run->displays) {
        fprintf(csv, "# display %dx%d: %.3f frames/s, %.4f ms/frame\n", d.width, d.height, d.frames.perSecond,
                1000.0 / d.frames.perSecond);
    }
    // fclose writes out what is still buffered, so a disk that fills up at that point is noticed
    // only through its result.
    if (fclose(csv) != 0) {
        fprintf(stderr, "sand_bench: cannot write '%s'\n", path);
        return false;
    }
    return true;
}
