// Preloaded into a real program by the end-to-end tests (LD_PRELOAD): writes what reached
// the program's window through GLFW to the file named by SAND_WINDOW_EVENTS, a line each:
// "key K" and "button B" for presses, "scroll" for the wheel, "frame" for each buffer swap.
// The programs set no input callbacks of their own, so these see GLFW's events unchanged.
#define GLFW_INCLUDE_NONE     // GLFW alone: a build machine need have no GL header
#include <GLFW/glfw3.h>
#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>

static FILE* g_events = nullptr;

__attribute__((constructor)) static void open_events()
{
    const char* path = getenv("SAND_WINDOW_EVENTS");
    g_events = path ? fopen(path, "a") : nullptr;
    if (g_events) {
        setvbuf(g_events, nullptr, _IOLBF, 0);     // the test reads while the program runs
    }
}

template <typename Function> static Function real_function(const char* name)
{
    Function real = (Function)dlsym(RTLD_NEXT, name);
    if (!real) {
        fprintf(stderr, "window_events: GLFW's %s not found\n", name);
        abort();
    }
    return real;
}

static void key_pressed(GLFWwindow*, int key, int, int action, int)
{
    if (g_events && action == GLFW_PRESS) {
        fprintf(g_events, "key %d\n", key);
    }
}

static void button_pressed(GLFWwindow*, int button, int action, int)
{
    if (g_events && action == GLFW_PRESS) {
        fprintf(g_events, "button %d\n", button);
    }
}

static void wheel_turned(GLFWwindow*, double, double)
{
    if (g_events) {
        fputs("scroll\n", g_events);
    }
}

extern "C" GLFWwindow* glfwCreateWindow(int width, int height, const char* title, GLFWmonitor* monitor,
                                        GLFWwindow* share)
{
    static auto real = real_function<GLFWwindow* (*)(int, int, const char*, GLFWmonitor*, GLFWwindow*)>(
        "glfwCreateWindow");
    GLFWwindow* window = real(width, height, title, monitor, share);
    if (window) {
        glfwSetKeyCallback(window, key_pressed);
        glfwSetMouseButtonCallback(window, button_pressed);
        glfwSetScrollCallback(window, wheel_turned);
    }
    return window;
}

extern "C" void glfwSwapBuffers(GLFWwindow* window)
{
    static auto real = real_function<void (*)(GLFWwindow*)>("glfwSwapBuffers");
    real(window);
    if (g_events) {
        fputs("frame\n", g_events);
    }
}
