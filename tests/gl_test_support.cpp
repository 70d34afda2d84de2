// Helpers for tests that talk to the real GL driver (see gl_test_support.h).
#include "gl_test_support.h"

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <span>
#include <string_view>
#include <unordered_map>

std::vector<std::string> g_glCalls;
static bool g_recording = false;

std::string gl_spy_arg(const char* text)
{
    return text ? std::string("\"") + text + "\"" : "null";
}

std::string gl_spy_arg(const void* pointer)
{
    return pointer ? "ptr" : "null";
}

// An enum's name and value, as the registry gives them.
struct GlEnumName {
    uint32_t value;
    const char* name;
};

// How one parameter is printed: by a name of `names` (or, for a bitfield, names of its
// bits); no names: as the number it is.
struct GlParam {
    std::span<const GlEnumName> names;
    bool bits;
};

#define SAND_GL_NAME(value, name) {value, #name}
#define SAND_GL_FUNCTION(...)
#define SAND_GL_ALL(...) static const GlEnumName kAllEnums[] = {__VA_ARGS__};
#define SAND_GL_GROUP(group, ...) static const GlEnumName kGroup##group[] = {__VA_ARGS__};
#include "gl_spy_table.inc"
#undef SAND_GL_ALL
#undef SAND_GL_GROUP
#undef SAND_GL_FUNCTION

static const char* gl_enum_name(std::span<const GlEnumName> names, uint32_t value)
{
    for (const GlEnumName& entry : names) {
        if (entry.value == value) {
            return entry.name;
        }
    }
    return nullptr;
}

static std::string hex(uint32_t value)
{
    char text[16];
    snprintf(text, sizeof text, "0x%X", value);
    return text;
}

// Within its group an enum takes the registry's first name of its value, outside it the
// first of any group; a bitfield is its group's name of the whole value, or its bits' names
// joined by | with what no name covers in hex.
static std::string gl_enum_text(const GlParam& param, uint32_t value)
{
    if (!param.bits) {
        const char* name = gl_enum_name(param.names, value);
        if (!name) {
            name = gl_enum_name(kAllEnums, value);
        }
        return name ? name : hex(value);
    }
    if (value == 0) {
        return "0";
    }
    if (const char* whole = gl_enum_name(param.names, value)) {
        return whole;
    }
    std::string text;
    uint32_t unnamed = 0;
    for (int bit = 0; bit < 32; ++bit) {
        uint32_t mask = 1u << bit;
        if (!(value & mask)) {
            continue;
        }
        if (const char* name = gl_enum_name(param.names, mask)) {
            text += text.empty() ? "" : "|";
            text += name;
        } else {
            unnamed |= mask;
        }
    }
    if (unnamed) {
        text += text.empty() ? "" : "|";
        text += hex(unnamed);
    }
    return text;
}

// One argument taken from the hook's variable arguments, which arrive promoted the way C
// passes them: small integers as int, float as double.
template <typename T>
using Promoted = std::conditional_t<std::is_same_v<T, float>, double,
                                    std::conditional_t<(std::is_integral_v<T> && sizeof(T) < sizeof(int)), int, T>>;

template <typename T>
static std::string format_argument(va_list* arguments, const GlParam& param)
{
    Promoted<T> value = va_arg(*arguments, Promoted<T>);
    if constexpr (std::is_same_v<T, const GLchar*>) {
        return gl_spy_arg(value);
    } else if constexpr (std::is_pointer_v<T>) {
        // Output buffers and arrays are not looked into.
        return value ? "ptr" : "null";
    } else if constexpr (std::is_integral_v<T>) {
        return param.names.empty() ? gl_spy_arg(value) : gl_enum_text(param, (uint32_t)value);
    } else {
        return gl_spy_arg(value);
    }
}

template <typename F>
struct GlSignature;

template <typename R, typename... A>
struct GlSignature<R(GLAD_API_PTR*)(A...)> {
    static constexpr int argumentCount = (int)sizeof...(A);
    static std::string format(va_list* arguments, const std::vector<GlParam>& params)
    {
        std::string text;
        const char* separator = "";
        size_t i = 0;
        ((text += separator, text += format_argument<A>(arguments, params[i++]), separator = ", "), ...);
        (void)separator;
        (void)arguments;
        (void)params;
        return text;
    }
};

struct GlFunction {
    int argumentCount;
    std::string (*format)(va_list* arguments, const std::vector<GlParam>& params);
    std::vector<GlParam> params;    // as the registry gives them
};

// Every entry point of the debug loader, by name.
static const std::unordered_map<std::string_view, GlFunction>& gl_functions()
{
    static const std::unordered_map<std::string_view, GlFunction> functions = {
#define SAND_GL_ALL(...)
#define SAND_GL_GROUP(...)
#define SAND_GL_IN(group) GlParam{kGroup##group, false}
#define SAND_GL_BITS(group) GlParam{kGroup##group, true}
#define SAND_GL_ANY GlParam{kAllEnums, false}
#define SAND_GL_NONE GlParam{{}, false}
#define SAND_GL_FUNCTION(name, ...)                                              \
    {#name,                                                                      \
     {GlSignature<decltype(glad_##name)>::argumentCount,                         \
      &GlSignature<decltype(glad_##name)>::format, std::vector<GlParam>{__VA_ARGS__}}},
#include "gl_spy_table.inc"
#undef SAND_GL_FUNCTION
#undef SAND_GL_NONE
#undef SAND_GL_ANY
#undef SAND_GL_BITS
#undef SAND_GL_IN
#undef SAND_GL_GROUP
#undef SAND_GL_ALL
#undef SAND_GL_NAME
    };
    return functions;
}

void gl_spy_hook(const char* name, GLADapiproc, int argumentCount, ...)
{
    auto found = gl_functions().find(name);
    if (found == gl_functions().end() || found->second.argumentCount != argumentCount ||
        found->second.params.size() != (size_t)argumentCount) {
        // Skipping it would leave a hole in every recorded sequence.
        fprintf(stderr, "GL spy: no signature for %s with %d arguments\n", name, argumentCount);
        abort();
    }
    if (!g_recording) {
        return;
    }
    va_list arguments;
    va_start(arguments, argumentCount);
    g_glCalls.push_back(std::string(name) + "(" + found->second.format(&arguments, found->second.params) + ")");
    va_end(arguments);
}

// glad's default hooks query the GL error state around every call: the tests' GL must
// reach the driver exactly as the programs' does.
static void gl_spy_after_call(void*, const char*, GLADapiproc, int, ...) {}

static const bool g_hooksInstalled = [] {
    gladSetGLPreCallback(gl_spy_hook);
    gladSetGLPostCallback(gl_spy_after_call);
    return true;
}();

void gl_spy_start()
{
    (void)g_hooksInstalled;
    g_glCalls.clear();
    g_recording = true;
}

void gl_spy_stop()
{
    g_recording = false;
}

void gl_spy_resume()
{
    g_recording = true;
}

void gl_spy_note(const std::string& call)
{
    if (g_recording) {
        g_glCalls.push_back(call);
    }
}

std::vector<std::string> gl_calls_starting(const std::string& prefix)
{
    std::vector<std::string> calls;
    for (const std::string& call : g_glCalls) {
        if (call.compare(0, prefix.size(), prefix) == 0) {
            calls.push_back(call);
        }
    }
    return calls;
}

std::string gl_call_name(const std::string& call)
{
    return call.substr(0, call.find('('));
}

std::vector<std::string> gl_call_names(const std::vector<std::string>& calls)
{
    std::vector<std::string> names;
    for (const std::string& call : calls) {
        names.push_back(gl_call_name(call));
    }
    return names;
}

void write_texture(GLuint texture, int width, int height, const std::vector<uint8_t>& cells)
{
    // Image loads and stores are ordered before a texture upload only after this barrier.
    glMemoryBarrier(GL_TEXTURE_UPDATE_BARRIER_BIT);
    glBindTexture(GL_TEXTURE_2D, texture);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, width, height, GL_RED_INTEGER, GL_UNSIGNED_BYTE, cells.data());
    glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    glBindTexture(GL_TEXTURE_2D, 0);
}
