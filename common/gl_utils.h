// GL utilities shared by both programs: window and context bring-up, GLFW error reporting,
// whole-file reading, and building linked GL programs from shader files.
//
// Nothing here keeps state. The window, loaded texts and program names go to the caller:
// the window is destroyed by the caller, texts are released with free(), programs with
// glDeleteProgram. The builders never return a failed program: they report on standard
// error and end the process with status 1.
#pragma once

#include <glad/gl.h>
#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>

// How buffer swaps are paced once the window is up.
enum class SwapInterval {
    platform_default,   // no swap interval is set: whatever the platform gives a new context
    uncapped,           // glfwSwapInterval(0): buffer swaps never wait for the display
};

// Opens a windowed OpenGL 4.3 core, forward-compatible context on Wayland where this GLFW
// supports it, makes it current, loads GL through glad and sets the swap interval as
// `swaps` asks. Returns null after a reported failure, with GLFW uninitialised.
GLFWwindow* init_glfw_glad(const char* title, int width, int height, SwapInterval swaps);

// GLFW's error callback: prints "GLFW error <code>: <description>" on standard error.
void glfw_error_callback(int error, const char* description);

// Reads a whole file as bytes into a NUL-terminated heap block the caller frees.
// Returns null after a reported failure.
char* load_text_file(const char* path);

// Compiles one shader stage; label names the source in the failure message (null: "unknown").
GLuint compile_shader(GLenum stage, const char* source, const char* label);

// Link a vertex + fragment program, or a compute program, from shader files.
GLuint create_program_from_files(const char* vertexPath, const char* fragmentPath);
GLuint create_compute_program_from_file(const char* computePath);
