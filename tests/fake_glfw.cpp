// Fake GLFW for the bring-up test: logs each call in order and fails where a knob asks.
#include <glad/gl.h>

#include "fake_glfw.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

bool g_fakeWaylandUnsupported = false;
bool g_fakeInitFails = false;
bool g_fakeCreateWindowFails = false;
bool g_fakeNoGlProcs = false;
std::vector<std::string> g_fakeCalls;
GLFWerrorfun g_fakeErrorCallback = nullptr;

// Only the address matters: callers never look inside a GLFWwindow.
static char g_windowStorage;
// glad asks for hundreds of entry points; one log entry per run keeps expectations stable.
static bool g_procRunOpen = false;

GLFWwindow* fake_glfw_window()
{
    return reinterpret_cast<GLFWwindow*>(&g_windowStorage);
}

void fake_glfw_reset()
{
    g_fakeWaylandUnsupported = false;
    g_fakeInitFails = false;
    g_fakeCreateWindowFails = false;
    g_fakeNoGlProcs = false;
    g_fakeCalls.clear();
    g_fakeErrorCallback = nullptr;
    g_procRunOpen = false;
}

__attribute__((format(printf, 1, 2))) static void record(const char* format, ...)
{
    char line[256];
    va_list args;
    va_start(args, format);
    vsnprintf(line, sizeof line, format, args);
    va_end(args);
    g_fakeCalls.emplace_back(line);
    g_procRunOpen = false;
}

static const char* window_name(GLFWwindow* window)
{
    if (!window) {
        return "NULL";
    }
    return window == fake_glfw_window() ? "window" : "other";
}

// Real GLFW reports through the installed callback before returning a failure.
static void report_error(int code, const char* description)
{
    if (g_fakeErrorCallback) {
        g_fakeErrorCallback(code, description);
    }
}

// The least GL that lets the real gladLoadGL succeed: a 4.5 version string, and one
// extension, since glad treats an empty indexed extension list as a failure.
static const GLubyte* GLAD_API_PTR fake_gl_get_string(GLenum name)
{
    return name == GL_VERSION ? reinterpret_cast<const GLubyte*>("4.5 (Core Profile) Mesa 23.2.1")
                              : nullptr;
}

static const GLubyte* GLAD_API_PTR fake_gl_get_stringi(GLenum, GLuint)
{
    return reinterpret_cast<const GLubyte*>("GL_KHR_debug");
}

static void GLAD_API_PTR fake_gl_get_integerv(GLenum name, GLint* data)
{
    *data = name == GL_NUM_EXTENSIONS ? 1 : 0;
}

extern "C" {

GLFWerrorfun glfwSetErrorCallback(GLFWerrorfun callback)
{
    record("glfwSetErrorCallback(%s)", callback ? "set" : "NULL");
    GLFWerrorfun previous = g_fakeErrorCallback;
    g_fakeErrorCallback = callback;
    return previous;
}

int glfwPlatformSupported(int platform)
{
    record("glfwPlatformSupported(0x%x)", platform);
    return platform == GLFW_PLATFORM_WAYLAND ? !g_fakeWaylandUnsupported : GLFW_FALSE;
}

void glfwInitHint(int hint, int value)
{
    record("glfwInitHint(0x%x, 0x%x)", hint, value);
}

int glfwInit(void)
{
    record("glfwInit()");
    if (g_fakeInitFails) {
        report_error(65544, "Wayland: Failed to connect to display");
        return GLFW_FALSE;
    }
    return GLFW_TRUE;
}

void glfwTerminate(void)
{
    record("glfwTerminate()");
}

void glfwWindowHint(int hint, int value)
{
    record("glfwWindowHint(0x%x, 0x%x)", hint, value);
}

GLFWwindow* glfwCreateWindow(int width, int height, const char* title, GLFWmonitor* monitor,
                             GLFWwindow* share)
{
    record("glfwCreateWindow(%d, %d, \"%s\", %s, %s)", width, height, title ? title : "(null)",
           monitor ? "monitor" : "NULL", window_name(share));
    if (g_fakeCreateWindowFails) {
        report_error(65543, "EGL: Failed to create context: Arguments are inconsistent");
        return nullptr;
    }
    return fake_glfw_window();
}

void glfwDestroyWindow(GLFWwindow* window)
{
    record("glfwDestroyWindow(%s)", window_name(window));
}

void glfwMakeContextCurrent(GLFWwindow* window)
{
    record("glfwMakeContextCurrent(%s)", window_name(window));
}

void glfwSwapInterval(int interval)
{
    record("glfwSwapInterval(%d)", interval);
}

// Logs the first name of a run of look-ups, with ", ..." once more follow.
GLFWglproc glfwGetProcAddress(const char* procname)
{
    if (g_procRunOpen) {
        std::string& entry = g_fakeCalls.back();
        if (entry.ends_with(")") && !entry.ends_with(", ...)")) {
            entry.insert(entry.size() - 1, ", ...");
        }
    } else {
        record("glfwGetProcAddress(%s)", procname);
        g_procRunOpen = true;
    }

    if (g_fakeNoGlProcs) {
        return nullptr;
    }
    if (strcmp(procname, "glGetString") == 0) {
        return reinterpret_cast<GLFWglproc>(fake_gl_get_string);
    }
    if (strcmp(procname, "glGetStringi") == 0) {
        return reinterpret_cast<GLFWglproc>(fake_gl_get_stringi);
    }
    if (strcmp(procname, "glGetIntegerv") == 0) {
        return reinterpret_cast<GLFWglproc>(fake_gl_get_integerv);
    }
    return nullptr;
}

} // extern "C"
