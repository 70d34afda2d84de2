// falling_sand_rate: the rate falling_sand itself achieves. This is the program's real main
// (falling_sand/main.cpp, compiled as falling_sand_main) with two C calls routed through here
// by the linker's --wrap: gladLoadGL, after which the loader's glDispatchCompute pointer is
// replaced by one that counts each dispatch (the program dispatches only its step, once a
// step), and glfwWindowShouldClose (once per frame), which counts a frame and raises the
// close flag once the run has lasted long enough. The figures cover the run after a warm-up.
//
// Usage: falling_sand_rate [--seconds S] [--warmup W]      (default 10 and 1)
// Run from the build directory inside a Wayland session, like the program.
#include "cpu_load.h"
#include "sand_sim.h"

#include <glad/gl.h>
#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

int falling_sand_main();

extern "C" {
int __real_glfwWindowShouldClose(GLFWwindow* window);
int __real_gladLoadGL(GLADloadfunc load);
}

namespace {

PFNGLDISPATCHCOMPUTEPROC g_realDispatchCompute = nullptr;
double g_runSeconds = 10.0;
double g_warmupSeconds = 1.0;

long g_steps = 0;
long g_frames = 0;
bool g_started = false;
bool g_warm = false;
bool g_done = false;
bool g_closedEarly = false;
double g_startTime = 0.0;
double g_warmTime = 0.0;
long g_warmSteps = 0;
long g_warmFrames = 0;
double g_endTime = 0.0;
long g_endSteps = 0;
long g_endFrames = 0;
CpuSample g_warmLoad;
CpuSample g_endLoad;

}  // namespace

static void GLAD_API_PTR counting_dispatch_compute(GLuint x, GLuint y, GLuint z)
{
    ++g_steps;
    g_realDispatchCompute(x, y, z);
}

extern "C" int __wrap_gladLoadGL(GLADloadfunc load)
{
    int loaded = __real_gladLoadGL(load);
    if (loaded && glad_glDispatchCompute) {
        g_realDispatchCompute = glad_glDispatchCompute;
        glad_glDispatchCompute = counting_dispatch_compute;
    }
    return loaded;
}

// Takes the figures at the end of the run.
static void end_run(double now)
{
    g_done = true;
    g_endTime = now;
    g_endSteps = g_steps;
    g_endFrames = g_frames;
    g_endLoad = cpu_sample();
}

extern "C" int __wrap_glfwWindowShouldClose(GLFWwindow* window)
{
    double now = glfwGetTime();
    if (!g_started) {
        g_started = true;
        g_startTime = now;
    } else {
        ++g_frames;     // a frame has run since the previous check
    }
    if (!g_warm && now - g_startTime >= g_warmupSeconds) {
        g_warm = true;
        g_warmTime = now;
        g_warmSteps = g_steps;
        g_warmFrames = g_frames;
        g_warmLoad = cpu_sample();
    }
    if (!g_done && now - g_startTime >= g_runSeconds) {
        end_run(now);
    }
    if (g_done) {
        return GLFW_TRUE;
    }
    int closed = __real_glfwWindowShouldClose(window);
    if (closed) {
        g_closedEarly = true;
        end_run(now);
    }
    return closed;
}

int main(int argc, char** argv)
{
    for (int i = 1; i < argc; ++i) {
        if (strcmp(argv[i], "--seconds") == 0 && i + 1 < argc) {
            g_runSeconds = atof(argv[++i]);
        } else if (strcmp(argv[i], "--warmup") == 0 && i + 1 < argc) {
            g_warmupSeconds = atof(argv[++i]);
        } else {
            fprintf(stderr, "usage: falling_sand_rate [--seconds S] [--warmup W]\n");
            return 2;
        }
    }
    if (!(g_warmupSeconds >= 0.0) || !(g_runSeconds > g_warmupSeconds)) {
        fprintf(stderr, "falling_sand_rate: need 0 <= warmup < seconds\n");
        return 2;
    }

    int status = falling_sand_main();
    fflush(stdout);
    if (status != 0) {
        fprintf(stderr, "falling_sand_rate: falling_sand exited with status %d\n", status);
        return status;
    }
    if (!g_warm || !g_done || g_endTime <= g_warmTime) {
        fprintf(stderr, "falling_sand_rate: the run ended before its warm-up was over\n");
        return 1;
    }

    double span = g_endTime - g_warmTime;
    long steps = g_endSteps - g_warmSteps;
    long frames = g_endFrames - g_warmFrames;
    printf("falling_sand achieved rate at %dx%d, over %.2f s after a %.2f s warm-up%s:\n",
           sim.width, sim.height, span, g_warmupSeconds,
           g_closedEarly ? " (window closed early)" : "");
    printf("  steps/s     %10.1f   (%ld steps)\n", (double)steps / span, steps);
    printf("  frames/s    %10.1f   (%ld frames)\n", (double)frames / span, frames);
    printf("  steps/frame %10.2f\n", frames > 0 ? (double)steps / (double)frames : 0.0);
    print_cpu_load(g_warmLoad, g_endLoad, "  machine load");
    return 0;
}
