// A fake GLFW for tests of gl_utils without a display: each call is logged in order, and
// the knobs below make a call fail. fake_glfw_reset puts every knob and the log back.
#pragma once

#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>

#include <string>
#include <vector>

extern bool g_fakeWaylandUnsupported;   // glfwPlatformSupported says no to Wayland
extern bool g_fakeInitFails;            // glfwInit fails
extern bool g_fakeCreateWindowFails;    // glfwCreateWindow returns NULL
extern bool g_fakeNoGlProcs;            // glfwGetProcAddress finds nothing
extern std::vector<std::string> g_fakeCalls;    // one line per call, in order
extern GLFWerrorfun g_fakeErrorCallback;        // what glfwSetErrorCallback installed

// The one window the fake hands out.
GLFWwindow* fake_glfw_window();
void fake_glfw_reset();
