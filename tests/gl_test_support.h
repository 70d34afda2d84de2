// Helpers for tests that talk to the real GL driver: texture upload (the read-back is
// sand_readback.h, shared with the tools), and a spy that records GL calls on their way to
// the driver.
//
// The test build compiles the GL code against glad's debug loader, whose wrappers hand
// every call to a hook before it reaches Mesa unchanged. The hook knows the signature of
// every entry point the loader offers and the enum names each parameter takes (its table,
// gl_spy_table.py, reads them from the header and from the registry glad used), so a
// recording is the complete sequence of GL calls; a call it cannot name ends the process
// with a message.
#pragma once

#include "gl_utils.h"

#include <cstdint>
#include <string>
#include <type_traits>
#include <vector>

// The calls recorded since gl_spy_start, one "name(arg, arg, ...)" each: an enum by its
// name in the parameter's group (GL_TEXTURE_2D), a bitfield as its bits' names joined by |,
// other numbers in decimal, floats as printf's %f, const GLchar* arguments quoted, other
// pointers as ptr or null.
extern std::vector<std::string> g_glCalls;

// gl_spy_start clears the record and starts recording; gl_spy_stop stops it, and
// gl_spy_resume goes on recording after what is there (around a test's own probes).
void gl_spy_start();
void gl_spy_stop();
void gl_spy_resume();

// Adds a call made outside GL (a GLFW call the test routes through itself) to the record,
// while recording.
void gl_spy_note(const std::string& call);

// The hook glad calls before every GL call; the tests call it only to show how it treats
// a name it does not know.
void gl_spy_hook(const char* name, GLADapiproc function, int argumentCount, ...);

// Recorded calls whose text starts with `prefix`.
std::vector<std::string> gl_calls_starting(const std::string& prefix);

// A recorded call's name without its arguments, and the names of a list of calls.
std::string gl_call_name(const std::string& call);
std::vector<std::string> gl_call_names(const std::vector<std::string>& calls);

// Uploads cells into an R8UI texture of the same size (test fixtures only), after a
// barrier that orders the step shader's earlier image loads and stores before it.
void write_texture(GLuint texture, int width, int height, const std::vector<uint8_t>& cells);

// Formats one argument the way the record does.
std::string gl_spy_arg(const char* text);
std::string gl_spy_arg(const void* pointer);
template <typename T>
std::string gl_spy_arg(T value) requires std::is_arithmetic_v<T>
{
    return std::to_string(value);
}
