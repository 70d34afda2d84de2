// Helpers for tests that talk to the real GL driver: the process's one context, texture
// read-back, and a spy that records GL calls on their way to the driver. The spy swaps
// glad's function pointers, so the calls still reach Mesa unchanged.
#pragma once

#include "gl_utils.h"

#include <cstdint>
#include <string>
#include <type_traits>
#include <vector>

// The GL calls recorded since gl_spy_start, one "name(arg, arg, ...)" each.
extern std::vector<std::string> g_glCalls;

// Starts or stops recording the GL calls that the simulation and the programs make.
void gl_spy_start();
void gl_spy_stop();

// Recorded calls whose text starts with `prefix`.
std::vector<std::string> gl_calls_starting(const std::string& prefix);

// The cells of an R8UI texture, row after row.
std::vector<uint8_t> read_texture(GLuint texture, int width, int height);

// Uploads cells into an R8UI texture of the same size (test fixtures only).
void write_texture(GLuint texture, int width, int height, const std::vector<uint8_t>& cells);

// Formats one argument of a recorded call.
std::string gl_spy_arg(const char* text);
std::string gl_spy_arg(const void* pointer);
template <typename T>
std::string gl_spy_arg(T value) requires std::is_arithmetic_v<T>
{
    return std::to_string(value);
}

template <auto* Slot, typename F = std::remove_pointer_t<decltype(Slot)>>
struct GlSpy;

template <auto* Slot, typename R, typename... A>
struct GlSpy<Slot, R (*)(A...)> {
    static inline R (*real)(A...) = nullptr;
    static inline const char* name = "";

    static R call(A... args)
    {
        std::string text = std::string(name) + "(";
        const char* separator = "";
        ((text += separator, text += gl_spy_arg(args), separator = ", "), ...);
        (void)separator;
        g_glCalls.push_back(text + ")");
        return real(args...);
    }
    static void install(const char* functionName)
    {
        if (*Slot != &call) {
            name = functionName;
            real = *Slot;
            *Slot = &call;
        }
    }
    static void remove()
    {
        if (*Slot == &call) {
            *Slot = real;
        }
    }
};
