// falling_sand's own main on the real driver. The linker routes four GLFW calls through
// this file (--wrap): the close flag and the framebuffer size come from the test, and at
// every buffer swap and at window destruction the test looks at the live GL state.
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

extern "C" {
int __real_glfwWindowShouldClose(GLFWwindow* window);
void __real_glfwGetFramebufferSize(GLFWwindow* window, int* width, int* height);
void __real_glfwSwapBuffers(GLFWwindow* window);
void __real_glfwDestroyWindow(GLFWwindow* window);
}

struct Size {
    int width;
    int height;
};

// What one frame looked like at its buffer swap.
struct FrameState {
    GLint viewport[4];
    GLfloat resolution[2];
    GLint texture;          // bound to GL_TEXTURE_2D on unit 0
    GLint activeTexture;
    GLuint current;         // sim.tex[0] at the swap
    size_t viewportCalls;   // glViewport calls in this frame
    size_t textureCalls;    // glActiveTexture and glBindTexture calls in this frame
    size_t dispatches;
};

static int g_framesToRun = 0;                  // the close flag goes up after this many
static std::vector<Size> g_sizes;             // framebuffer size reported in frame i
static std::vector<FrameState> g_frames;
static int g_closeChecks = 0;
static size_t g_callsAtFrameStart = 0;
static std::vector<std::string> g_shutdownCalls;
static bool g_objectsLeftAtDestroy = true;
static GLuint g_displayProgram = 0;
static GLuint g_simObjects[3] = {0, 0, 0};
static GLuint g_triangleBuffer = 0;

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
    }
    g_callsAtFrameStart = g_glCalls.size();
    return g_closeChecks++ >= g_framesToRun;
}

extern "C" void __wrap_glfwGetFramebufferSize(GLFWwindow* window, int* width, int* height)
{
    if (g_closeChecks == 0) {
        // The start-up read, right after glad was loaded: spy from here on.
        gl_spy_start();
        __real_glfwGetFramebufferSize(window, width, height);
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
    }
    glGetIntegerv(GL_VIEWPORT, state.viewport);
    GLint program = 0;
    glGetIntegerv(GL_CURRENT_PROGRAM, &program);
    GLint location = glGetUniformLocation((GLuint)program, "u_resolution");
    if (location >= 0) {
        glGetUniformfv((GLuint)program, location, state.resolution);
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
    for (size_t i = g_callsAtFrameStart; i < g_glCalls.size(); ++i) {
        g_shutdownCalls.push_back(g_glCalls[i]);
    }
    gl_spy_stop();
    // The context is still current: nothing that main or the simulation made may be left.
    // The display program is still current, so GL keeps it alive, flagged for deletion.
    GLint displayDeleted = GL_FALSE;
    glGetProgramiv(g_displayProgram, GL_DELETE_STATUS, &displayDeleted);
    g_objectsLeftAtDestroy = !displayDeleted || glIsBuffer(g_triangleBuffer) || glIsTexture(g_simObjects[0]) ||
                             glIsTexture(g_simObjects[1]) || glIsProgram(g_simObjects[2]);
    __real_glfwDestroyWindow(window);
}

// Runs main in `workDir` with its standard streams captured.
static int run_main(const std::string& workDir, std::string* out, std::string* err)
{
    g_frames.clear();
    g_closeChecks = 0;
    g_shutdownCalls.clear();
    g_objectsLeftAtDestroy = true;
    char previous[4096];
    EXPECT_NE(getcwd(previous, sizeof previous), nullptr);
    EXPECT_EQ(chdir(workDir.c_str()), 0);
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    int status = falling_sand_main();
    fflush(stdout);
    *out = testing::internal::GetCapturedStdout();
    *err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(chdir(previous), 0);
    return status;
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
    EXPECT_EQ(run_main(SAND_BUILD_DIR, &out, &err), 0);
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
}

TEST(FrameLoop, FollowsFramebufferResizesAndSetsTheViewportOnlyOnAChange)
{
    // Frames 0 and 1 keep the real size; then the width alone, nothing, the height alone,
    // a minimised window and back.
    g_sizes = {{800, 800}, {800, 800}, {640, 800}, {640, 800}, {640, 480}, {0, 0}, {0, 0}, {800, 800}};
    g_framesToRun = (int)g_sizes.size();
    std::string out;
    std::string err;
    ASSERT_EQ(run_main(SAND_BUILD_DIR, &out, &err), 0);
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
    ASSERT_EQ(run_main(SAND_BUILD_DIR, &out, &err), 0);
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
    ASSERT_EQ(run_main(dir, &out, &err), 0);
    ASSERT_EQ(g_frames.size(), 5u);
    for (const FrameState& frame : g_frames) {
        EXPECT_EQ(frame.textureCalls, 0u);
        EXPECT_EQ(frame.texture, 0);
    }
    EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 3);
    EXPECT_EQ(err, "[info] Requesting Wayland platform via glfwInitHint\n");
    remove_temp_dir(dir);
}
