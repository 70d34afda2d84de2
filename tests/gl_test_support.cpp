// Helpers for tests that talk to the real GL driver (see gl_test_support.h).
#include "gl_test_support.h"

#include <cstdio>
#include <cstdlib>

std::vector<std::string> g_glCalls;

std::string gl_spy_arg(const char* text)
{
    return text ? std::string("\"") + text + "\"" : "null";
}

std::string gl_spy_arg(const void* pointer)
{
    return pointer ? "ptr" : "null";
}

// Every GL function the simulation, the programs and the builders call.
#define SAND_SPIED_GL_CALLS(X) \
    X(glGenTextures) X(glBindTexture) X(glTexStorage2D) X(glTexParameteri) X(glTexSubImage2D) \
    X(glDeleteTextures) X(glUseProgram) X(glGetUniformLocation) X(glUniform1i) X(glUniform2i) \
    X(glUniform2f) X(glBindImageTexture) X(glDispatchCompute) X(glMemoryBarrier) \
    X(glDeleteProgram) X(glCreateProgram) X(glCreateShader) X(glShaderSource) \
    X(glCompileShader) X(glAttachShader) X(glLinkProgram) X(glDeleteShader) \
    X(glGetShaderiv) X(glGetProgramiv) X(glViewport) X(glClear) X(glClearColor) \
    X(glActiveTexture) X(glBindVertexArray) X(glDrawArrays) X(glPixelStorei) X(glDeleteBuffers) \
    X(glDeleteVertexArrays)

void gl_spy_start()
{
    g_glCalls.clear();
#define SAND_INSTALL(fn) GlSpy<&glad_##fn>::install(#fn);
    SAND_SPIED_GL_CALLS(SAND_INSTALL)
#undef SAND_INSTALL
}

void gl_spy_stop()
{
#define SAND_REMOVE(fn) GlSpy<&glad_##fn>::remove();
    SAND_SPIED_GL_CALLS(SAND_REMOVE)
#undef SAND_REMOVE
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

std::vector<uint8_t> read_texture(GLuint texture, int width, int height)
{
    std::vector<uint8_t> cells((size_t)width * (size_t)height);
    glBindTexture(GL_TEXTURE_2D, texture);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glGetTexImage(GL_TEXTURE_2D, 0, GL_RED_INTEGER, GL_UNSIGNED_BYTE, cells.data());
    glPixelStorei(GL_PACK_ALIGNMENT, 4);
    glBindTexture(GL_TEXTURE_2D, 0);
    return cells;
}

void write_texture(GLuint texture, int width, int height, const std::vector<uint8_t>& cells)
{
    glBindTexture(GL_TEXTURE_2D, texture);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, width, height, GL_RED_INTEGER, GL_UNSIGNED_BYTE, cells.data());
    glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    glBindTexture(GL_TEXTURE_2D, 0);
}
