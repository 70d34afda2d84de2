// Entry point of the GL test executables: brings up the one GL context for the process
// before any test runs.
#include "gl_utils.h"

#include <gtest/gtest.h>

int main(int argc, char** argv)
{
    testing::InitGoogleTest(&argc, argv);
    // Listing the tests (as the build does to register them) needs no driver.
    if (GTEST_FLAG_GET(list_tests)) {
        return RUN_ALL_TESTS();
    }
    GLFWwindow* window = init_glfw_glad("sand tests", 64, 64, SwapInterval::uncapped);
    if (!window) {
        return 1;
    }
    int result = RUN_ALL_TESTS();
    glfwDestroyWindow(window);
    glfwTerminate();
    return result;
}
