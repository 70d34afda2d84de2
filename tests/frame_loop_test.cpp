// Both programs' own main on the real driver. The linker routes GLFW's window creation,
// clock, close flag, events, framebuffer size, swap interval, buffer swap, window
// destruction and termination, the input queries a program could poll, glad's loader and
// the C library's sleeps through this file (--wrap). The clock readings, the close flag and
// the framebuffer size come from the test; from the moment GL is loaded every GL call (the
// test build's debug loader hands each one to the spy) and these GLFW calls are recorded in
// one stream, so that a start-up, a frame or a shutdown is compared call for call; at every
// close check, buffer swap and at window destruction the test looks at the live GL and GLFW
// state.
#include "gl_test_support.h"
#include "sand_sim.h"
#include "process_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <string>
#include <utility>
#include <vector>

#include <time.h>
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
int __real_glfwGetKey(GLFWwindow* window, int key);
int __real_glfwGetMouseButton(GLFWwindow* window, int button);
void __real_glfwGetCursorPos(GLFWwindow* window, double* x, double* y);
void __real_glfwSetWindowShouldClose(GLFWwindow* window, int value);
void __real_glfwSetInputMode(GLFWwindow* window, int mode, int value);
void __real_glfwWaitEvents();
void __real_glfwWaitEventsTimeout(double timeout);
int __real_usleep(useconds_t microseconds);
int __real_nanosleep(const struct timespec* duration, struct timespec* left);
int __real_clock_nanosleep(clockid_t clock, int flags, const struct timespec* duration, struct timespec* left);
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

// What steers one run of a program's main.
struct RunSetup {
    int framesToRun = 0;            // the close flag goes up after this many frames
    Size startupSize = {0, 0};      // framebuffer size reported at start-up; 0 x 0: the real one
    std::vector<Size> sizes = {};   // framebuffer size reported in frame i; past the end: the real one
    std::vector<double> clock = {}; // glfwGetTime readings, in order; empty: the real clock
};

// One run: its setup and everything it showed. run_main starts each run from a fresh one.
struct Run {
    RunSetup setup;
    std::string out;                            // standard output
    std::string err;                            // standard error
    std::vector<FrameState> frames;
    int closeChecks = 0;
    size_t clockReads = 0;
    size_t callsAtFrameStart = 0;               // where in g_glCalls the current frame begins
    std::vector<std::string> windowRequests;
    std::vector<int> swapIntervals;             // every glfwSwapInterval, GL loaded or not
    std::vector<std::string> startupCalls;
    std::vector<std::string> shutdownCalls;
    std::string infoLines;                      // the three lines as this context's glGetString gives them
    std::vector<std::string> callbacks;         // callbacks found installed on the window or in GLFW
    GLuint displayProgram = 0;                  // what start-up made, noted at the first close check
    GLuint triangleBuffer = 0;
    GLuint simObjects[3] = {0, 0, 0};           // sim.tex[0], sim.tex[1], sim.computeProgram
    bool objectsLeftAtDestroy = true;
};

static Run g_run;

// Asks GLFW for each callback a program could react to input or window events with: the
// setter hands back the one installed before, which is then put back.
static void note_installed_callbacks(GLFWwindow* window)
{
#define SAND_WINDOW_CALLBACK(setter)                             \
    if (auto previous = setter(window, nullptr)) {               \
        g_run.callbacks.push_back(#setter);                          \
        setter(window, previous);                                \
    }
    SAND_WINDOW_CALLBACK(glfwSetKeyCallback)
    SAND_WINDOW_CALLBACK(glfwSetCharCallback)
    SAND_WINDOW_CALLBACK(glfwSetCharModsCallback)
    SAND_WINDOW_CALLBACK(glfwSetMouseButtonCallback)
    SAND_WINDOW_CALLBACK(glfwSetCursorPosCallback)
    SAND_WINDOW_CALLBACK(glfwSetCursorEnterCallback)
    SAND_WINDOW_CALLBACK(glfwSetScrollCallback)
    SAND_WINDOW_CALLBACK(glfwSetDropCallback)
    SAND_WINDOW_CALLBACK(glfwSetWindowCloseCallback)
    SAND_WINDOW_CALLBACK(glfwSetWindowSizeCallback)
    SAND_WINDOW_CALLBACK(glfwSetFramebufferSizeCallback)
    SAND_WINDOW_CALLBACK(glfwSetWindowPosCallback)
    SAND_WINDOW_CALLBACK(glfwSetWindowRefreshCallback)
    SAND_WINDOW_CALLBACK(glfwSetWindowFocusCallback)
    SAND_WINDOW_CALLBACK(glfwSetWindowIconifyCallback)
    SAND_WINDOW_CALLBACK(glfwSetWindowMaximizeCallback)
    SAND_WINDOW_CALLBACK(glfwSetWindowContentScaleCallback)
#undef SAND_WINDOW_CALLBACK
    if (auto previous = glfwSetJoystickCallback(nullptr)) {
        g_run.callbacks.push_back("glfwSetJoystickCallback");
        glfwSetJoystickCallback(previous);
    }
    if (auto previous = glfwSetMonitorCallback(nullptr)) {
        g_run.callbacks.push_back("glfwSetMonitorCallback");
        glfwSetMonitorCallback(previous);
    }
}

static std::string gl_string(GLenum name)
{
    const GLubyte* text = glGetString(name);
    return text ? (const char*)text : "(null)";
}

// Input the programs must neither poll nor act on: each such call joins the record, where
// no expected sequence has room for it.
extern "C" int __wrap_glfwGetKey(GLFWwindow* window, int key)
{
    gl_spy_note("glfwGetKey(" + std::to_string(key) + ")");
    return __real_glfwGetKey(window, key);
}

extern "C" int __wrap_glfwGetMouseButton(GLFWwindow* window, int button)
{
    gl_spy_note("glfwGetMouseButton(" + std::to_string(button) + ")");
    return __real_glfwGetMouseButton(window, button);
}

extern "C" void __wrap_glfwGetCursorPos(GLFWwindow* window, double* x, double* y)
{
    gl_spy_note("glfwGetCursorPos()");
    __real_glfwGetCursorPos(window, x, y);
}

extern "C" void __wrap_glfwSetWindowShouldClose(GLFWwindow* window, int value)
{
    gl_spy_note("glfwSetWindowShouldClose(" + std::to_string(value) + ")");
    __real_glfwSetWindowShouldClose(window, value);
}

extern "C" void __wrap_glfwSetInputMode(GLFWwindow* window, int mode, int value)
{
    gl_spy_note("glfwSetInputMode(" + std::to_string(mode) + ", " + std::to_string(value) + ")");
    __real_glfwSetInputMode(window, mode, value);
}

extern "C" void __wrap_glfwWaitEvents()
{
    gl_spy_note("glfwWaitEvents()");
    __real_glfwWaitEvents();
}

extern "C" void __wrap_glfwWaitEventsTimeout(double timeout)
{
    gl_spy_note("glfwWaitEventsTimeout(" + std::to_string(timeout) + ")");
    __real_glfwWaitEventsTimeout(timeout);
}

// Neither program sleeps: a sleep in main joins the record the same way.
extern "C" int __wrap_usleep(useconds_t microseconds)
{
    gl_spy_note("usleep(" + std::to_string(microseconds) + ")");
    return __real_usleep(microseconds);
}

extern "C" int __wrap_nanosleep(const struct timespec* duration, struct timespec* left)
{
    gl_spy_note("nanosleep()");
    return __real_nanosleep(duration, left);
}

extern "C" int __wrap_clock_nanosleep(clockid_t clock, int flags, const struct timespec* duration, struct timespec* left)
{
    gl_spy_note("clock_nanosleep()");
    return __real_clock_nanosleep(clock, flags, duration, left);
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
    g_run.windowRequests.push_back("glfwCreateWindow(" + std::to_string(width) + ", " + std::to_string(height) + ", \"" +
                               title + "\", " + gl_spy_arg(monitor) + ", " + gl_spy_arg(share) + ")");
    return __real_glfwCreateWindow(width, height, title, monitor, share);
}

extern "C" double __wrap_glfwGetTime()
{
    gl_spy_note("glfwGetTime()");
    if (g_run.setup.clock.empty()) {
        return __real_glfwGetTime();
    }
    // Past the table's end the clock stands still; the tests count the readings.
    return g_run.setup.clock[std::min(g_run.clockReads++, g_run.setup.clock.size() - 1)];
}

extern "C" void __wrap_glfwPollEvents()
{
    gl_spy_note("glfwPollEvents()");
    __real_glfwPollEvents();
}

extern "C" void __wrap_glfwSwapInterval(int interval)
{
    gl_spy_note("glfwSwapInterval(" + std::to_string(interval) + ")");
    g_run.swapIntervals.push_back(interval);
    __real_glfwSwapInterval(interval);
}

extern "C" int __wrap_glfwWindowShouldClose(GLFWwindow* window)
{
    gl_spy_stop();
    note_installed_callbacks(window);
    if (g_run.closeChecks == 0) {
        // Start-up is over: note what it created, for the shutdown checks, and what the
        // information lines should say.
        g_run.infoLines = "Renderer: " + gl_string(GL_RENDERER) + "\nOpenGL:   " + gl_string(GL_VERSION) +
                      "\nGLSL:     " + gl_string(GL_SHADING_LANGUAGE_VERSION) + "\n";
        GLint program = 0;
        GLint buffer = 0;
        glGetIntegerv(GL_CURRENT_PROGRAM, &program);
        glGetIntegerv(GL_ARRAY_BUFFER_BINDING, &buffer);
        g_run.displayProgram = (GLuint)program;
        g_run.triangleBuffer = (GLuint)buffer;
        g_run.simObjects[0] = sim.tex[0];
        g_run.simObjects[1] = sim.tex[1];
        g_run.simObjects[2] = sim.computeProgram;
        g_run.startupCalls = g_glCalls;
    }
    g_run.callsAtFrameStart = g_glCalls.size();
    gl_spy_resume();
    return g_run.closeChecks++ >= g_run.setup.framesToRun;
}

extern "C" void __wrap_glfwGetFramebufferSize(GLFWwindow* window, int* width, int* height)
{
    gl_spy_note("glfwGetFramebufferSize()");
    if (g_run.closeChecks == 0) {
        __real_glfwGetFramebufferSize(window, width, height);
        if (g_run.setup.startupSize.width != 0) {
            *width = g_run.setup.startupSize.width;
            *height = g_run.setup.startupSize.height;
        }
        return;
    }
    size_t frame = (size_t)g_run.closeChecks - 1;
    if (frame < g_run.setup.sizes.size()) {
        *width = g_run.setup.sizes[frame].width;
        *height = g_run.setup.sizes[frame].height;
    } else {
        __real_glfwGetFramebufferSize(window, width, height);
    }
}

extern "C" void __wrap_glfwSwapBuffers(GLFWwindow* window)
{
    FrameState state{};
    // Count this frame's calls before the probes below add their own.
    for (size_t i = g_run.callsAtFrameStart; i < g_glCalls.size(); ++i) {
        const std::string& call = g_glCalls[i];
        state.viewportCalls += call.rfind("glViewport(", 0) == 0;
        state.textureCalls += call.rfind("glActiveTexture(", 0) == 0 || call.rfind("glBindTexture(", 0) == 0;
        state.dispatches += call.rfind("glDispatchCompute(", 0) == 0;
        state.calls.push_back(gl_call_name(call));
    }
    gl_spy_stop();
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
    g_run.frames.push_back(state);
    gl_spy_resume();
    __real_glfwSwapBuffers(window);
}

extern "C" void __wrap_glfwDestroyWindow(GLFWwindow* window)
{
    gl_spy_note("glfwDestroyWindow()");
    gl_spy_stop();
    note_installed_callbacks(window);
    // The context is still current: nothing that main or the simulation made may be left.
    // The display program is still current, so GL keeps it alive, flagged for deletion.
    GLint displayDeleted = GL_FALSE;
    glGetProgramiv(g_run.displayProgram, GL_DELETE_STATUS, &displayDeleted);
    g_run.objectsLeftAtDestroy = !displayDeleted || glIsBuffer(g_run.triangleBuffer) || glIsTexture(g_run.simObjects[0]) ||
                             glIsTexture(g_run.simObjects[1]) || glIsProgram(g_run.simObjects[2]);
    gl_spy_resume();
    __real_glfwDestroyWindow(window);
}

extern "C" void __wrap_glfwTerminate()
{
    gl_spy_note("glfwTerminate()");
    gl_spy_stop();
    __real_glfwTerminate();
}

// Runs one program's main in `workDir` as `setup` steers it, from a fresh g_run, with its
// standard streams captured into it; returns the exit status.
static int run_main(int (*entry)(), const std::string& workDir, RunSetup setup)
{
    g_run = Run{};
    g_run.setup = std::move(setup);
    // No call of an earlier run may stand in the record, should this one never load GL.
    gl_spy_start();
    gl_spy_stop();
    char previous[4096];
    EXPECT_NE(getcwd(previous, sizeof previous), nullptr);
    EXPECT_EQ(chdir(workDir.c_str()), 0);
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    int status = entry();
    fflush(stdout);
    g_run.out = testing::internal::GetCapturedStdout();
    g_run.err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(chdir(previous), 0);
    // Everything after the last close check: the shutdown.
    g_run.shutdownCalls.assign(g_glCalls.begin() + (long)std::min(g_run.callsAtFrameStart, g_glCalls.size()),
                               g_glCalls.end());
    return status;
}

// What every run must show: standard output is the three information lines with this
// context's own strings, in their order, and nothing else; standard error is the bring-up's
// line alone; no callback was ever found installed.
static void expect_quiet_run()
{
    EXPECT_NE(g_run.infoLines, "");
    EXPECT_EQ(g_run.out, g_run.infoLines);
    EXPECT_EQ(g_run.err, kInfo);
    EXPECT_EQ(g_run.callbacks, std::vector<std::string>{});
}

// `calls` in the form of `expected`: where an expected entry is a bare name, the call's
// arguments are left out, so that names GL chose need not be known. Calls beyond the
// expected ones stay whole, and so show in the difference.
static std::vector<std::string> shaped_like(const std::vector<std::string>& calls, const std::vector<std::string>& expected)
{
    std::vector<std::string> shaped;
    for (size_t i = 0; i < calls.size(); ++i) {
        bool bare = i < expected.size() && expected[i].find('(') == std::string::npos;
        shaped.push_back(bare ? gl_call_name(calls[i]) : calls[i]);
    }
    return shaped;
}

static std::vector<std::string> joined(std::initializer_list<std::vector<std::string>> parts)
{
    std::vector<std::string> all;
    for (const std::vector<std::string>& part : parts) {
        all.insert(all.end(), part.begin(), part.end());
    }
    return all;
}

static const std::vector<std::string> kInfoQueries = {"glGetString(GL_RENDERER)", "glGetString(GL_VERSION)",
                                                     "glGetString(GL_SHADING_LANGUAGE_VERSION)"};

// The fullscreen triangle: one 24-byte buffer of 2-float vertices on attribute 0, the
// vertex array unbound at the end and the buffer left bound.
static std::vector<std::string> triangle_calls()
{
    return {"glGenVertexArrays(1, ptr)", "glGenBuffers(1, ptr)", "glBindVertexArray",
            "glBindBuffer(GL_ARRAY_BUFFER, " + std::to_string(g_run.triangleBuffer) + ")", "glBufferData(GL_ARRAY_BUFFER, 24, ptr, GL_STATIC_DRAW)",
            "glEnableVertexAttribArray(0)", "glVertexAttribPointer(0, 2, GL_FLOAT, GL_FALSE, 8, null)", "glBindVertexArray(0)"};
}

static std::vector<std::string> compile_calls(const std::string& stage)
{
    return {"glCreateShader(" + stage + ")", "glShaderSource", "glCompileShader", "glGetShaderiv"};
}

static std::vector<std::string> graphics_build_calls()
{
    return joined({compile_calls("GL_VERTEX_SHADER"), compile_calls("GL_FRAGMENT_SHADER"),
                   {"glCreateProgram()", "glAttachShader", "glAttachShader", "glLinkProgram", "glDeleteShader",
                    "glDeleteShader", "glGetProgramiv"}});
}

// sand_init of the 2048 x 2048 grid, its step program included.
static std::vector<std::string> sand_init_calls()
{
    std::vector<std::string> calls;
    for (int i = 0; i < 2; ++i) {
        calls.insert(calls.end(), {"glGenTextures(1, ptr)", "glBindTexture", "glTexStorage2D(GL_TEXTURE_2D, 1, GL_R8UI, 2048, 2048)",
                                   "glTexParameteri", "glTexParameteri", "glTexParameteri", "glTexParameteri"});
    }
    calls.push_back("glBindTexture(GL_TEXTURE_2D, 0)");
    for (int i = 0; i < 2; ++i) {
        calls.insert(calls.end(), {"glBindTexture", "glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, 2048, 2048, GL_RED_INTEGER, GL_UNSIGNED_BYTE, ptr)"});
    }
    calls.push_back("glBindTexture(GL_TEXTURE_2D, 0)");
    return joined({calls, compile_calls("GL_COMPUTE_SHADER"),
                   {"glCreateProgram()", "glAttachShader", "glLinkProgram", "glDeleteShader", "glGetProgramiv",
                    "glGetProgramiv"}});
}

static const std::string kClearColor = "glClearColor(0.000000, 0.000000, 0.000000, 1.000000)";

TEST(FrameLoop, ACloseFlagSetAtTheLoopRunsNoFrameAndShutsDown)
{
    EXPECT_EQ(run_main(falling_sand_main, SAND_BUILD_DIR, {.framesToRun = 0, .startupSize = {812, 790}}), 0);
    EXPECT_TRUE(g_run.frames.empty());
    EXPECT_EQ(g_run.closeChecks, 1);
    expect_quiet_run();
    EXPECT_NE(g_run.displayProgram, 0u);
    EXPECT_NE(g_run.simObjects[2], 0u);
    EXPECT_FALSE(g_run.objectsLeftAtDestroy);
    EXPECT_EQ(sim.tex[0], 0u);
    EXPECT_EQ(sim.computeProgram, 0u);

    // The whole start-up from the moment GL was loaded: the one swap interval of the run,
    // the viewport of the framebuffer size read, the information lines, the triangle, the
    // simulation, the display program, the clear colour and the clock reading that the
    // first frame counts from.
    EXPECT_EQ(g_run.windowRequests,
              std::vector<std::string>{"glfwCreateWindow(800, 800, \"Falling Sand - Fullscreen Quad\", null, null)"});
    EXPECT_EQ(g_run.swapIntervals, std::vector<int>{0});
    const std::vector<std::string> startup =
        joined({{"glfwSwapInterval(0)", "glfwGetFramebufferSize()", "glViewport(0, 0, 812, 790)"}, kInfoQueries,
                triangle_calls(), sand_init_calls(), graphics_build_calls(),
                {"glUseProgram(" + std::to_string(g_run.displayProgram) + ")", kClearColor, "glfwGetTime()"}});
    EXPECT_EQ(shaped_like(g_run.startupCalls, startup), startup);

    // The whole shutdown: display objects, the simulation, then the window and GLFW.
    EXPECT_EQ(g_run.shutdownCalls,
              (std::vector<std::string>{"glDeleteProgram(" + std::to_string(g_run.displayProgram) + ")",
                                        "glDeleteBuffers(1, ptr)", "glDeleteVertexArrays(1, ptr)",
                                        "glDeleteTextures(1, ptr)", "glDeleteTextures(1, ptr)",
                                        "glDeleteProgram(" + std::to_string(g_run.simObjects[2]) + ")",
                                        "glfwDestroyWindow()", "glfwTerminate()"}));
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

// Runs falling_sand for one frame per row of frame times on a clock table that starts at
// `start`, and checks each frame's steps and its whole sequence of calls.
struct ClockRow {
    const char* what;
    double frameTime;
    size_t steps;
};

static void expect_steps(const std::vector<ClockRow>& rows, double start)
{
    std::vector<double> clock = {start};
    for (const ClockRow& row : rows) {
        clock.push_back(clock.back() + row.frameTime);
    }
    const size_t readings = clock.size();
    ASSERT_EQ(run_main(falling_sand_main, SAND_BUILD_DIR, {.framesToRun = (int)rows.size(), .clock = clock}), 0);
    EXPECT_EQ(g_run.clockReads, readings);
    ASSERT_EQ(g_run.frames.size(), rows.size());
    for (size_t i = 0; i < rows.size(); ++i) {
        SCOPED_TRACE(testing::Message() << "frame " << i << ": " << rows[i].what);
        EXPECT_LE(g_run.frames[i].dispatches, 91u);
        EXPECT_EQ(g_run.frames[i].dispatches, rows[i].steps);
        EXPECT_EQ(g_run.frames[i].calls, falling_sand_frame(rows[i].steps));
    }
    expect_quiet_run();
}

TEST(FrameLoop, EachFrameReadsTheClockOnceAndRunsTheStepsDueBeforeThePoll)
{
    // Frame times on GLFW's clock and the steps each frame must run: 1/360 s a step, the
    // remainder carried from frame to frame, at most a quarter second credited per frame.
    // GLFW's clock starts at its initialisation, a while before the loop.
    const double step = 1.0 / 360.0;
    expect_steps({
                     {"the first frame counts from the reading before the loop", 3 * step + 1e-6, 3},
                     {"just under one step", step - 2e-6, 0},
                     {"2 us more: the carried remainder makes a step", 2e-6, 1},
                     {"just over one step", step + 1e-6, 1},
                     {"an ordinary 16 ms frame", 0.016, 5},
                     {"another, with the remainder carried in", 0.016, 6},
                     {"no time passed", 0.0, 0},
                     {"a 3 s stall is credited as a quarter second", 3.0, 90},
                     {"then the remainder is still carried", 0.0101, 4},
                 },
                 0.5);
}

TEST(FrameLoop, StepsAtMost91TimesAFrameAndKeepsStepping)
{
    // The most a frame can run: a remainder a hair under one interval, then a stall. The
    // clock starts at 0 so that the first frame time is exactly that remainder.
    const double step = 1.0 / 360.0;
    expect_steps({
                     {"a remainder a hair under one step", step - 1e-17, 0},
                     {"a 10 s stall: 90 steps for the quarter second and one for the remainder", 10.0, 91},
                     {"a 1 s stall with nothing carried: 90", 1.0, 90},
                     {"an ordinary frame: the dropped time is not caught up", 0.016, 5},
                     {"a 100 s stall with 2.1 ms carried: still 90", 100.0, 90},
                     {"and on at the normal rate, the carried 2.1 ms making a sixth step", 0.016, 6},
                 },
                 0.0);
}

TEST(FrameLoop, FollowsFramebufferResizesAndSetsTheViewportOnlyOnAChange)
{
    // A framebuffer of more pixels than the 800 x 800 window, as a scaled display gives,
    // read at start-up and kept in frames 0 and 1; then the width alone, nothing, the height
    // alone, a minimised window and back.
    const std::vector<Size> sizes = {{1600, 1600}, {1600, 1600}, {1280, 1600}, {1280, 1600},
                                     {1280, 960},  {0, 0},       {0, 0},       {1600, 1600}};
    ASSERT_EQ(run_main(falling_sand_main, SAND_BUILD_DIR,
                       {.framesToRun = (int)sizes.size(), .startupSize = {1600, 1600}, .sizes = sizes}),
              0);
    ASSERT_EQ(g_run.frames.size(), sizes.size());
    const size_t expectedViewportCalls[] = {0, 0, 1, 0, 1, 1, 0, 1};
    for (size_t i = 0; i < g_run.frames.size(); ++i) {
        SCOPED_TRACE(testing::Message() << "frame " << i);
        const FrameState& frame = g_run.frames[i];
        EXPECT_EQ(frame.viewport[2], sizes[i].width);
        EXPECT_EQ(frame.viewport[3], sizes[i].height);
        EXPECT_EQ(frame.resolution[0], (float)sizes[i].width);
        EXPECT_EQ(frame.resolution[1], (float)sizes[i].height);
        EXPECT_EQ(frame.viewportCalls, expectedViewportCalls[i]);
        // The grid keeps its size whatever the window does.
        EXPECT_EQ(frame.gridSize[0], 2048);
        EXPECT_EQ(frame.gridSize[1], 2048);
        // The display reads the newest state on unit 0.
        EXPECT_EQ((GLuint)frame.texture, frame.current);
        EXPECT_EQ(frame.activeTexture, GL_TEXTURE0);
    }
    expect_quiet_run();
    EXPECT_FALSE(g_run.objectsLeftAtDestroy);
}

TEST(FrameLoop, ADisplayWithoutAStateUniformBindsNoTextureAndSaysNothing)
{
    std::string dir = make_program_dir();
    write_file(dir + "/shaders/sand_display.frag",
               "#version 430 core\n"
               "out vec4 o_color;\n"
               "uniform vec2 u_resolution;\n"
               "void main() { o_color = vec4(gl_FragCoord.xy / max(u_resolution, vec2(1.0)), 0.0, 1.0); }\n");
    ASSERT_EQ(run_main(falling_sand_main, dir, {.framesToRun = 5}), 0);
    ASSERT_EQ(g_run.frames.size(), 5u);
    for (const FrameState& frame : g_run.frames) {
        EXPECT_EQ(frame.textureCalls, 0u);
        EXPECT_EQ(frame.texture, 0);
    }
    expect_quiet_run();
    remove_temp_dir(dir);
}

TEST(GradientQuadMain, DrawsEachFrameAfterThePollAndNeverSetsASwapInterval)
{
    ASSERT_EQ(run_main(gradient_quad_main, SAND_BUILD_DIR, {.framesToRun = 3}), 0);
    expect_quiet_run();

    // An 800 x 600 window whose buffer swaps keep the platform's interval: no call at all,
    // before GL was loaded or after. The whole start-up from the moment GL was loaded.
    EXPECT_EQ(g_run.windowRequests,
              std::vector<std::string>{"glfwCreateWindow(800, 600, \"Falling Sand - Fullscreen Quad\", null, null)"});
    EXPECT_TRUE(g_run.swapIntervals.empty());
    const std::vector<std::string> startup = joined(
        {kInfoQueries, triangle_calls(), graphics_build_calls(), {"glUseProgram(" + std::to_string(g_run.displayProgram) + ")", kClearColor}});
    EXPECT_EQ(shaped_like(g_run.startupCalls, startup), startup);

    // Each frame: no clock, no framebuffer size, no viewport, no uniform, no texture.
    ASSERT_EQ(g_run.frames.size(), 3u);
    for (const FrameState& frame : g_run.frames) {
        EXPECT_EQ(frame.calls,
                  (std::vector<std::string>{"glfwPollEvents", "glClear", "glUseProgram", "glBindVertexArray", "glDrawArrays"}));
    }
    EXPECT_EQ(g_run.shutdownCalls, (std::vector<std::string>{"glDeleteProgram(" + std::to_string(g_run.displayProgram) + ")",
                                                        "glDeleteBuffers(1, ptr)", "glDeleteVertexArrays(1, ptr)",
                                                        "glfwDestroyWindow()", "glfwTerminate()"}));
    EXPECT_FALSE(g_run.objectsLeftAtDestroy);
}
