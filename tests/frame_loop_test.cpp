// Both programs' own main on the real driver. The linker routes GLFW's window creation,
// clock, close flag, events, framebuffer size, swap interval, buffer swap, window
// destruction and termination, and glad's loader, through this file (--wrap): the clock
// readings, the close flag and the framebuffer size come from the test; from the moment GL
// is loaded every GL call and these GLFW calls are recorded in one stream; at every buffer
// swap and at window destruction the test looks at the live GL state.
#include "gl_test_support.h"
#include "sand_sim.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <string>
#include <vector>

#include <unistd.h>

int falling_sand_main();
int gradient_quad_main();

extern "C" {
GLFWwindow* __real_glfwCreateWindow(int width, int height, const char* title, GLFWmonitor* monitor, GLFWwindow* share);
double __real_glfwGetTime();
int __real_glfwWindowShouldClose(GLFWwindow* window);
void __real_glfwPollEvents();
void __real_glfwGetFramebufferSize(GLFWwindow* window, int* width, int* height);
void __real_glfwSwapInterval(int interval);
void __real_glfwSwapBuffers(GLFWwindow* window);
void __real_glfwDestroyWindow(GLFWwindow* window);
void __real_glfwTerminate();
int __real_gladLoadGL(GLADloadfunc load);
}

struct Size {
    int width;
    int height;
};

// What one frame looked like at its buffer swap.
struct FrameState {
    GLint viewport[4];
    GLfloat resolution[2];
    GLint gridSize[2];
    GLint texture;          // bound to GL_TEXTURE_2D on unit 0
    GLint activeTexture;
    GLuint current;         // sim.tex[0] at the swap
    size_t viewportCalls;   // glViewport calls in this frame
    size_t textureCalls;    // glActiveTexture and glBindTexture calls in this frame
    size_t dispatches;
    std::vector<std::string> calls;     // names of the GL and GLFW calls of this frame, in order
};

static int g_framesToRun = 0;                  // the close flag goes up after this many
static Size g_startupSize = {0, 0};           // framebuffer size reported at start-up; 0 x 0: the real one
static std::vector<Size> g_sizes;             // framebuffer size reported in frame i
static std::vector<FrameState> g_frames;
static int g_closeChecks = 0;
static size_t g_callsAtFrameStart = 0;
static std::vector<std::string> g_shutdownCalls;
static bool g_objectsLeftAtDestroy = true;
static GLuint g_displayProgram = 0;
static GLuint g_simObjects[3] = {0, 0, 0};
static GLuint g_triangleBuffer = 0;
static std::vector<double> g_clock;            // glfwGetTime readings, in order; empty: the real clock
static size_t g_clockReads = 0;
static std::vector<int> g_swapIntervals;      // every glfwSwapInterval of the run, GL loaded or not
static std::vector<std::string> g_startupCalls;
static std::vector<std::string> g_windowRequests;

// The name of a recorded call, without its arguments.
static std::string call_name(const std::string& call)
{
    return call.substr(0, call.find('('));
}

extern "C" int __wrap_gladLoadGL(GLADloadfunc load)
{
    int loaded = __real_gladLoadGL(load);
    if (loaded) {
        gl_spy_start();
    }
    return loaded;
}

extern "C" GLFWwindow* __wrap_glfwCreateWindow(int width, int height, const char* title, GLFWmonitor* monitor,
                                               GLFWwindow* share)
{
    g_windowRequests.push_back("glfwCreateWindow(" + std::to_string(width) + ", " + std::to_string(height) + ", \"" +
                               title + "\", " + gl_spy_arg(monitor) + ", " + gl_spy_arg(share) + ")");
    return __real_glfwCreateWindow(width, height, title, monitor, share);
}

extern "C" double __wrap_glfwGetTime()
{
    g_glCalls.push_back("glfwGetTime()");
    if (g_clock.empty()) {
        return __real_glfwGetTime();
    }
    // Past the table's end the clock stands still; the tests count the readings.
    return g_clock[std::min(g_clockReads++, g_clock.size() - 1)];
}

extern "C" void __wrap_glfwPollEvents()
{
    g_glCalls.push_back("glfwPollEvents()");
    __real_glfwPollEvents();
}

extern "C" void __wrap_glfwSwapInterval(int interval)
{
    g_glCalls.push_back("glfwSwapInterval(" + std::to_string(interval) + ")");
    g_swapIntervals.push_back(interval);
    __real_glfwSwapInterval(interval);
}

extern "C" int __wrap_glfwWindowShouldClose(GLFWwindow*)
{
    if (g_closeChecks == 0) {
        // Start-up is over: note what it created, for the shutdown checks.
        GLint program = 0;
        GLint buffer = 0;
        glGetIntegerv(GL_CURRENT_PROGRAM, &program);
        glGetIntegerv(GL_ARRAY_BUFFER_BINDING, &buffer);
        g_displayProgram = (GLuint)program;
        g_triangleBuffer = (GLuint)buffer;
        g_simObjects[0] = sim.tex[0];
        g_simObjects[1] = sim.tex[1];
        g_simObjects[2] = sim.computeProgram;
        g_startupCalls = g_glCalls;
    }
    g_callsAtFrameStart = g_glCalls.size();
    return g_closeChecks++ >= g_framesToRun;
}

extern "C" void __wrap_glfwGetFramebufferSize(GLFWwindow* window, int* width, int* height)
{
    g_glCalls.push_back("glfwGetFramebufferSize()");
    if (g_closeChecks == 0) {
        __real_glfwGetFramebufferSize(window, width, height);
        if (g_startupSize.width != 0) {
            *width = g_startupSize.width;
            *height = g_startupSize.height;
        }
        return;
    }
    size_t frame = (size_t)g_closeChecks - 1;
    if (frame < g_sizes.size()) {
        *width = g_sizes[frame].width;
        *height = g_sizes[frame].height;
    } else {
        __real_glfwGetFramebufferSize(window, width, height);
    }
}

extern "C" void __wrap_glfwSwapBuffers(GLFWwindow* window)
{
    FrameState state{};
    // Count this frame's calls before the probes below add their own.
    for (size_t i = g_callsAtFrameStart; i < g_glCalls.size(); ++i) {
        const std::string& call = g_glCalls[i];
        state.viewportCalls += call.rfind("glViewport(", 0) == 0;
        state.textureCalls += call.rfind("glActiveTexture(", 0) == 0 || call.rfind("glBindTexture(", 0) == 0;
        state.dispatches += call.rfind("glDispatchCompute(", 0) == 0;
        state.calls.push_back(call_name(call));
    }
    glGetIntegerv(GL_VIEWPORT, state.viewport);
    GLint program = 0;
    glGetIntegerv(GL_CURRENT_PROGRAM, &program);
    GLint location = glGetUniformLocation((GLuint)program, "u_resolution");
    if (location >= 0) {
        glGetUniformfv((GLuint)program, location, state.resolution);
    }
    location = glGetUniformLocation((GLuint)program, "u_gridSize");
    if (location >= 0) {
        glGetUniformiv((GLuint)program, location, state.gridSize);
    }
    glGetIntegerv(GL_ACTIVE_TEXTURE, &state.activeTexture);
    glActiveTexture(GL_TEXTURE0);
    glGetIntegerv(GL_TEXTURE_BINDING_2D, &state.texture);
    glActiveTexture((GLenum)state.activeTexture);
    state.current = sim.tex[0];
    g_frames.push_back(state);
    __real_glfwSwapBuffers(window);
}

extern "C" void __wrap_glfwDestroyWindow(GLFWwindow* window)
{
    gl_spy_stop();
    g_glCalls.push_back("glfwDestroyWindow()");
    // The context is still current: nothing that main or the simulation made may be left.
    // The display program is still current, so GL keeps it alive, flagged for deletion.
    GLint displayDeleted = GL_FALSE;
    glGetProgramiv(g_displayProgram, GL_DELETE_STATUS, &displayDeleted);
    g_objectsLeftAtDestroy = !displayDeleted || glIsBuffer(g_triangleBuffer) || glIsTexture(g_simObjects[0]) ||
                             glIsTexture(g_simObjects[1]) || glIsProgram(g_simObjects[2]);
    __real_glfwDestroyWindow(window);
}

extern "C" void __wrap_glfwTerminate()
{
    g_glCalls.push_back("glfwTerminate()");
    __real_glfwTerminate();
}

// Runs one program's main in `workDir` with its standard streams captured. A clock table
// in g_clock and a start-up size in g_startupSize steer this one run.
static int run_main(int (*entry)(), const std::string& workDir, std::string* out, std::string* err)
{
    g_frames.clear();
    g_closeChecks = 0;
    g_shutdownCalls.clear();
    g_objectsLeftAtDestroy = true;
    g_clockReads = 0;
    g_swapIntervals.clear();
    g_startupCalls.clear();
    g_windowRequests.clear();
    char previous[4096];
    EXPECT_NE(getcwd(previous, sizeof previous), nullptr);
    EXPECT_EQ(chdir(workDir.c_str()), 0);
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    int status = entry();
    fflush(stdout);
    *out = testing::internal::GetCapturedStdout();
    *err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(chdir(previous), 0);
    // Everything after the last close check: the shutdown.
    g_shutdownCalls.assign(g_glCalls.begin() + (long)std::min(g_callsAtFrameStart, g_glCalls.size()), g_glCalls.end());
    g_clock.clear();
    g_startupSize = {0, 0};
    return status;
}

// The last `n` of `calls`, or all of them when there are fewer.
static std::vector<std::string> last_calls(const std::vector<std::string>& calls, size_t n)
{
    return std::vector<std::string>(calls.end() - (long)std::min(n, calls.size()), calls.end());
}

// The frames to run and the sizes to report are set by each test before run_main.
static const std::vector<std::string> kShutdownOrder = {"glDeleteProgram", "glDeleteBuffers", "glDeleteVertexArrays",
                                                        "glDeleteTextures", "glDeleteTextures", "glDeleteProgram"};

static std::vector<std::string> deletions(const std::vector<std::string>& calls)
{
    std::vector<std::string> names;
    for (const std::string& call : calls) {
        if (call.rfind("glDelete", 0) == 0) {
            names.push_back(call.substr(0, call.find('(')));
        }
    }
    return names;
}

TEST(FrameLoop, ACloseFlagSetAtTheLoopRunsNoFrameAndShutsDown)
{
    g_framesToRun = 0;
    std::string out;
    std::string err;
    EXPECT_EQ(run_main(falling_sand_main, SAND_BUILD_DIR, &out, &err), 0);
    EXPECT_TRUE(g_frames.empty());
    EXPECT_EQ(g_closeChecks, 1);
    EXPECT_TRUE(starts_with_info_lines(out));
    EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 3);
    EXPECT_EQ(err, "[info] Requesting Wayland platform via glfwInitHint\n");
    EXPECT_NE(g_displayProgram, 0u);
    EXPECT_NE(g_simObjects[2], 0u);
    EXPECT_EQ(deletions(g_shutdownCalls), kShutdownOrder);
    EXPECT_FALSE(g_objectsLeftAtDestroy);
    EXPECT_EQ(sim.tex[0], 0u);
    EXPECT_EQ(sim.computeProgram, 0u);

    EXPECT_EQ(last_calls(g_shutdownCalls, 2), (std::vector<std::string>{"glfwDestroyWindow()", "glfwTerminate()"}));

    // Start-up as the loop found it: an 800 x 800 window; the bring-up ended with the one
    // swap interval of the run, 0, right after GL was loaded; a 2048 x 2048 grid; the last
    // acts were the display program, the clear colour and the clock reading that the first
    // frame counts from.
    EXPECT_EQ(g_windowRequests,
              std::vector<std::string>{"glfwCreateWindow(800, 800, \"Falling Sand - Fullscreen Quad\", null, null)"});
    EXPECT_EQ(g_swapIntervals, std::vector<int>{0});
    ASSERT_FALSE(g_startupCalls.empty());
    EXPECT_EQ(g_startupCalls.front(), "glfwSwapInterval(0)");
    EXPECT_EQ(std::count(g_startupCalls.begin(), g_startupCalls.end(), "glTexStorage2D(3553, 1, 33330, 2048, 2048)"), 2);
    // The simulation and its step program come before the display program.
    auto first = [](const std::string& call) { return std::find(g_startupCalls.begin(), g_startupCalls.end(), call); };
    EXPECT_LT(first("glCreateShader(37305)"), first("glCreateShader(35633)"));
    EXPECT_EQ(last_calls(g_startupCalls, 3),
              (std::vector<std::string>{"glUseProgram(" + std::to_string(g_displayProgram) + ")",
                                        "glClearColor(0.000000, 0.000000, 0.000000, 1.000000)", "glfwGetTime()"}));
    EXPECT_EQ(std::count(g_startupCalls.begin(), g_startupCalls.end(), "glfwGetTime()"), 1);
}

// What one frame of falling_sand calls, in order, for a frame that runs `steps` steps and
// keeps its framebuffer size.
static std::vector<std::string> falling_sand_frame(size_t steps)
{
    static const std::vector<std::string> kStep = {"glUseProgram",       "glGetUniformLocation", "glUniform2i",
                                                   "glBindImageTexture", "glBindImageTexture",   "glDispatchCompute",
                                                   "glMemoryBarrier"};
    std::vector<std::string> calls = {"glfwGetTime"};
    for (size_t i = 0; i < steps; ++i) {
        calls.insert(calls.end(), kStep.begin(), kStep.end());
    }
    calls.insert(calls.end(), {"glfwPollEvents", "glfwGetFramebufferSize", "glClear", "glUseProgram",
                               "glGetUniformLocation", "glGetUniformLocation", "glGetUniformLocation", "glUniform2f",
                               "glUniform2i", "glActiveTexture", "glBindTexture", "glUniform1i", "glBindVertexArray",
                               "glDrawArrays"});
    return calls;
}

TEST(FrameLoop, EachFrameReadsTheClockOnceAndRunsTheStepsDueBeforeThePoll)
{
    // Frame times on GLFW's clock and the steps each frame must run: 1/360 s a step, the
    // remainder carried from frame to frame, at most a quarter second credited per frame.
    struct Row {
        const char* what;
        double frameTime;
        size_t steps;
    };
    const double step = 1.0 / 360.0;
    const Row rows[] = {
        {"the first frame counts from the reading before the loop", 3 * step + 1e-6, 3},
        {"just under one step", step - 2e-6, 0},
        {"2 us more: the carried remainder makes a step", 2e-6, 1},
        {"just over one step", step + 1e-6, 1},
        {"an ordinary 16 ms frame", 0.016, 5},
        {"another, with the remainder carried in", 0.016, 6},
        {"no time passed", 0.0, 0},
        {"a 3 s stall is credited as a quarter second", 3.0, 90},
        {"then the remainder is still carried", 0.0101, 4},
    };
    const size_t frames = sizeof rows / sizeof rows[0];
    // GLFW's clock starts at its initialisation, a while before the loop.
    g_clock = {0.5};
    for (const Row& row : rows) {
        g_clock.push_back(g_clock.back() + row.frameTime);
    }
    const size_t readings = g_clock.size();
    g_sizes.clear();
    g_framesToRun = (int)frames;
    std::string out;
    std::string err;
    ASSERT_EQ(run_main(falling_sand_main, SAND_BUILD_DIR, &out, &err), 0);
    EXPECT_EQ(g_clockReads, readings);
    ASSERT_EQ(g_frames.size(), frames);
    for (size_t i = 0; i < frames; ++i) {
        SCOPED_TRACE(testing::Message() << "frame " << i << ": " << rows[i].what);
        EXPECT_EQ(g_frames[i].dispatches, rows[i].steps);
        EXPECT_EQ(g_frames[i].calls, falling_sand_frame(rows[i].steps));
    }
    EXPECT_EQ(err, "[info] Requesting Wayland platform via glfwInitHint\n");
}

TEST(FrameLoop, FollowsFramebufferResizesAndSetsTheViewportOnlyOnAChange)
{
    // A framebuffer of more pixels than the 800 x 800 window, as a scaled display gives,
    // read at start-up and kept in frames 0 and 1; then the width alone, nothing, the height
    // alone, a minimised window and back.
    g_startupSize = {1600, 1600};
    g_sizes = {{1600, 1600}, {1600, 1600}, {1280, 1600}, {1280, 1600}, {1280, 960}, {0, 0}, {0, 0}, {1600, 1600}};
    g_framesToRun = (int)g_sizes.size();
    std::string out;
    std::string err;
    ASSERT_EQ(run_main(falling_sand_main, SAND_BUILD_DIR, &out, &err), 0);
    ASSERT_EQ(g_frames.size(), g_sizes.size());
    const size_t expectedViewportCalls[] = {0, 0, 1, 0, 1, 1, 0, 1};
    for (size_t i = 0; i < g_frames.size(); ++i) {
        SCOPED_TRACE(testing::Message() << "frame " << i);
        const FrameState& frame = g_frames[i];
        EXPECT_EQ(frame.viewport[2], g_sizes[i].width);
        EXPECT_EQ(frame.viewport[3], g_sizes[i].height);
        EXPECT_EQ(frame.resolution[0], (float)g_sizes[i].width);
        EXPECT_EQ(frame.resolution[1], (float)g_sizes[i].height);
        EXPECT_EQ(frame.viewportCalls, expectedViewportCalls[i]);
        // The grid keeps its size whatever the window does.
        EXPECT_EQ(frame.gridSize[0], 2048);
        EXPECT_EQ(frame.gridSize[1], 2048);
        // The display reads the newest state on unit 0.
        EXPECT_EQ((GLuint)frame.texture, frame.current);
        EXPECT_EQ(frame.activeTexture, GL_TEXTURE0);
    }
    EXPECT_EQ(err, "[info] Requesting Wayland platform via glfwInitHint\n");
    EXPECT_EQ(deletions(g_shutdownCalls), kShutdownOrder);
    EXPECT_FALSE(g_objectsLeftAtDestroy);
}

TEST(FrameLoop, StepsAtMost91TimesAFrameAndKeepsStepping)
{
    g_sizes.clear();
    g_framesToRun = 8;
    std::string out;
    std::string err;
    ASSERT_EQ(run_main(falling_sand_main, SAND_BUILD_DIR, &out, &err), 0);
    size_t total = 0;
    for (const FrameState& frame : g_frames) {
        EXPECT_LE(frame.dispatches, 91u);
        total += frame.dispatches;
    }
    // Eight frames of a 2048 x 2048 grid on this driver take well over 1/360 s.
    EXPECT_GT(total, 0u);
}

TEST(FrameLoop, ADisplayWithoutAStateUniformBindsNoTextureAndSaysNothing)
{
    std::string dir = make_program_dir();
    write_file(dir + "/shaders/sand_display.frag",
               "#version 430 core\n"
               "out vec4 o_color;\n"
               "uniform vec2 u_resolution;\n"
               "void main() { o_color = vec4(gl_FragCoord.xy / max(u_resolution, vec2(1.0)), 0.0, 1.0); }\n");
    g_sizes.clear();
    g_framesToRun = 5;
    std::string out;
    std::string err;
    ASSERT_EQ(run_main(falling_sand_main, dir, &out, &err), 0);
    ASSERT_EQ(g_frames.size(), 5u);
    for (const FrameState& frame : g_frames) {
        EXPECT_EQ(frame.textureCalls, 0u);
        EXPECT_EQ(frame.texture, 0);
    }
    EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 3);
    EXPECT_EQ(err, "[info] Requesting Wayland platform via glfwInitHint\n");
    remove_temp_dir(dir);
}

TEST(GradientQuadMain, DrawsEachFrameAfterThePollAndNeverSetsASwapInterval)
{
    g_sizes.clear();
    g_framesToRun = 3;
    std::string out;
    std::string err;
    ASSERT_EQ(run_main(gradient_quad_main, SAND_BUILD_DIR, &out, &err), 0);
    EXPECT_TRUE(starts_with_info_lines(out)) << out;
    EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 3);
    EXPECT_EQ(err, "[info] Requesting Wayland platform via glfwInitHint\n");

    // An 800 x 600 window whose buffer swaps keep the platform's interval: no call at all,
    // before GL was loaded or after.
    EXPECT_EQ(g_windowRequests,
              std::vector<std::string>{"glfwCreateWindow(800, 600, \"Falling Sand - Fullscreen Quad\", null, null)"});
    EXPECT_TRUE(g_swapIntervals.empty());
    EXPECT_EQ(last_calls(g_startupCalls, 2),
              (std::vector<std::string>{"glUseProgram(" + std::to_string(g_displayProgram) + ")",
                                        "glClearColor(0.000000, 0.000000, 0.000000, 1.000000)"}));
    ASSERT_EQ(g_frames.size(), 3u);
    for (const FrameState& frame : g_frames) {
        EXPECT_EQ(frame.calls,
                  (std::vector<std::string>{"glfwPollEvents", "glClear", "glUseProgram", "glBindVertexArray", "glDrawArrays"}));
    }
    // No clock, no framebuffer size and no viewport, from the moment GL is loaded.
    for (const char* name : {"glfwGetTime(", "glfwGetFramebufferSize(", "glViewport("}) {
        EXPECT_TRUE(gl_calls_starting(name).empty()) << name;
    }
    EXPECT_EQ(deletions(g_shutdownCalls), (std::vector<std::string>{"glDeleteProgram", "glDeleteBuffers", "glDeleteVertexArrays"}));
    EXPECT_EQ(last_calls(g_shutdownCalls, 2), (std::vector<std::string>{"glfwDestroyWindow()", "glfwTerminate()"}));
    EXPECT_FALSE(g_objectsLeftAtDestroy);
}
