// Tests init_glfw_glad's call order, messages and results against the fake GLFW.
#include "gl_utils.h"
#include "fake_glfw.h"

#include <gtest/gtest.h>

#include <string>
#include <type_traits>
#include <vector>

namespace {

using Calls = std::vector<std::string>;

// Appends the parts in the order given, so a case can spell out its expected call log stage by
// stage. An early failure is expressed by leaving out the later stages.
Calls join(std::initializer_list<Calls> parts)
{
    Calls all;
    for (const Calls& part : parts) {
        all.insert(all.end(), part.begin(), part.end());
    }
    return all;
}

// Literal hint values, so a wrong GLFW constant in the code cannot hide behind the header.
const Calls kStart = {"glfwSetErrorCallback(set)", "glfwPlatformSupported(0x60003)"};
// Kept apart from kStart because the hint is expected only when the platform is reported as
// supported. It has to precede kInit: GLFW reads init hints during glfwInit.
const Calls kWaylandHint = {"glfwInitHint(0x50003, 0x60003)"};
const Calls kInit = {"glfwInit()"};
// Size and title must match the arguments the test body passes to init_glfw_glad: 640, 360 and
// "sand".
const Calls kWindow = {
    "glfwWindowHint(0x22002, 0x4)",
    "glfwWindowHint(0x22003, 0x3)",
    "glfwWindowHint(0x22008, 0x32001)",
    "glfwWindowHint(0x22006, 0x1)",
    "glfwCreateWindow(640, 360, \"sand\", NULL, NULL)",
};
// For a successful load only. GlLoadFails spells out its own look-up entry, which has no ", ..."
// in it.
const Calls kLoad = {"glfwMakeContextCurrent(window)", "glfwGetProcAddress(glGetString, ...)"};

const std::string kInfo = "[info] Requesting Wayland platform via glfwInitHint\n";
const std::string kWarn = "[warn] Wayland platform not supported by this GLFW build, using default\n";

// One path through the bring-up: the four flags after the name are copied into the fake's
// switches, swaps is passed to the call, and the last three fields are what must come back.
struct BringupCase {
    const char* name;
    bool waylandUnsupported;
    bool initFails;
    bool createWindowFails;
    bool noGlProcs;
    SwapInterval swaps;
    Calls calls;
    std::string errors;
    bool returnsWindow;
};

// Must stay below the constants it joins: they are initialised at run time in order of definition,
// so a table placed above them would read unconstructed vectors and strings. The failing rows also
// fix the clean-up: none after a failed glfwInit, glfwTerminate after a failed window, and
// glfwDestroyWindow before glfwTerminate once a window exists.
const BringupCase kCases[] = {
    {"Uncapped", false, false, false, false, SwapInterval::uncapped,
     join({kStart, kWaylandHint, kInit, kWindow, kLoad, {"glfwSwapInterval(0)"}}), kInfo, true},
    {"Capped", false, false, false, false, SwapInterval::platform_default,
     join({kStart, kWaylandHint, kInit, kWindow, kLoad}), kInfo, true},
    {"WaylandUnsupported", true, false, false, false, SwapInterval::uncapped,
     join({kStart, kInit, kWindow, kLoad, {"glfwSwapInterval(0)"}}), kWarn, true},
    {"InitFails", false, true, false, false, SwapInterval::uncapped, join({kStart, kWaylandHint, kInit}),
     kInfo + "GLFW error 65544: Wayland: Failed to connect to display\n[fatal] glfwInit failed\n",
     false},
    {"CreateWindowFails", false, false, true, false, SwapInterval::uncapped,
     join({kStart, kWaylandHint, kInit, kWindow, {"glfwTerminate()"}}),
     kInfo + "GLFW error 65543: EGL: Failed to create context: Arguments are inconsistent\n"
             "[fatal] glfwCreateWindow failed\n",
     false},
    // With no entry points glad stops after its first look-up.
    {"GlLoadFails", false, false, false, true, SwapInterval::uncapped,
     join({kStart, kWaylandHint, kInit, kWindow,
           {"glfwMakeContextCurrent(window)", "glfwGetProcAddress(glGetString)",
            "glfwDestroyWindow(window)", "glfwTerminate()"}}),
     kInfo + "[fatal] Failed to initialize GLAD\n", false},
};

// Names the case in ctest's listing instead of dumping its bytes.
void PrintTo(const BringupCase& c, std::ostream* os)
{
    *os << c.name;
}

// A bare true or false does not say what it asks for, so the bring-up takes none.
static_assert(!std::is_invocable_v<decltype(init_glfw_glad), const char*, int, int, bool>);
// Keeps the check above meaningful: that one alone would also hold if the parameter list changed
// altogether.
static_assert(std::is_invocable_v<decltype(init_glfw_glad), const char*, int, int, SwapInterval>);

class BringupTest : public testing::TestWithParam<BringupCase> {};

TEST_P(BringupTest, CallsPrintsAndReturnsAsExpected)
{
    const BringupCase& c = GetParam();
    fake_glfw_reset();
    // All four switches are assigned on every run, so no case inherits a setting from the one
    // before it.
    g_fakeWaylandUnsupported = c.waylandUnsupported;
    g_fakeInitFails = c.initFails;
    g_fakeCreateWindowFails = c.createWindowFails;
    g_fakeNoGlProcs = c.noGlProcs;

    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    GLFWwindow* window = init_glfw_glad("sand", 640, 360, c.swaps);
    // Both captures end before the first expectation, so that GoogleTest's own failure messages
    // are not swallowed.
    std::string errors = testing::internal::GetCapturedStderr();
    std::string output = testing::internal::GetCapturedStdout();

    // Whole-sequence equality: an extra, missing or reordered call fails the case.
    EXPECT_EQ(g_fakeCalls, c.calls);
    EXPECT_EQ(errors, c.errors);
    EXPECT_EQ(output, "");
    EXPECT_EQ(window, c.returnsWindow ? fake_glfw_window() : nullptr);
    // The call log shows only that some callback was set; this checks which one, on the failure
    // paths too.
    EXPECT_TRUE(g_fakeErrorCallback == &glfw_error_callback);
}

// The case name becomes the test's suffix, as in
// Paths/BringupTest.CallsPrintsAndReturnsAsExpected/Uncapped, so names must be unique and free of
// spaces or punctuation.
INSTANTIATE_TEST_SUITE_P(Paths, BringupTest, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<BringupCase>& info) {
                             return std::string(info.param.name);
                         });

TEST(GlfwErrorCallback, PrintsCodeAndDescriptionVerbatim)
{
    struct Row {
        int code;
        const char* description;
        const char* expected;
    };
    // A '%' in the description must come out as written, not as a format directive.
    const Row rows[] = {
        {65544, "Wayland: Failed to connect to display",
         "GLFW error 65544: Wayland: Failed to connect to display\n"},
        {-1, "100%s off", "GLFW error -1: 100%s off\n"},
    };
    // Each row gets its own capture, so text from one cannot count towards the next.
    for (const Row& row : rows) {
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        glfw_error_callback(row.code, row.description);
        std::string errors = testing::internal::GetCapturedStderr();
        std::string output = testing::internal::GetCapturedStdout();
        EXPECT_EQ(errors, row.expected) << "code " << row.code;
        EXPECT_EQ(output, "") << "code " << row.code;
    }
}

} // namespace
