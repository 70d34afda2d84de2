// The GL spy itself: it sees calls to any entry point, with their arguments, and a call it
// cannot name ends the process instead of leaving a hole in the record. The texture
// helpers wait for the step shader's image stores.
#include "gl_test_support.h"
#include "sand_readback.h"

#include <gtest/gtest.h>

#include <csignal>
#include <string>
#include <vector>

TEST(GlSpy, RecordsEveryEntryPointWithItsArguments)
{
    GLuint texture = 0;
    glGenTextures(1, &texture);
    gl_spy_start();
    // Calls the programs must never make are recorded as faithfully as the ones they make.
    glFinish();
    (void)glGetError();
    glClearColor(0.25f, 0.5f, 0.75f, 1.0f);
    glBindImageTexture(1, texture, 0, GL_TRUE, 3, GL_WRITE_ONLY, GL_R8UI);
    (void)glGetUniformLocation(0, "u_gridSize");
    glDeleteTextures(1, &texture);
    gl_spy_stop();
    glFlush();
    const std::string name = std::to_string(texture);
    EXPECT_EQ(g_glCalls, (std::vector<std::string>{"glFinish()", "glGetError()",
                                                  "glClearColor(0.250000, 0.500000, 0.750000, 1.000000)",
                                                  "glBindImageTexture(1, " + name + ", 0, GL_TRUE, 3, GL_WRITE_ONLY, GL_R8UI)",
                                                  "glGetUniformLocation(0, \"u_gridSize\")", "glDeleteTextures(1, ptr)"}));
    (void)glGetError();
}

TEST(GlSpy, NamesEachEnumFromItsParametersGroupInTheRegistry)
{
    // Many names share a value (0: GL_FALSE, GL_NONE, GL_POINTS, ...; 1: GL_TRUE, GL_LINES,
    // GL_ONE, ...): the parameter's group picks one. Calls GL refuses do no harm here.
    struct Case {
        const char* expected;
        void (*call)();
    };
    const Case cases[] = {
        {"glDrawArrays(GL_POINTS, 0, 0)", [] { glDrawArrays(GL_POINTS, 0, 0); }},
        {"glDrawArrays(GL_LINES, 0, 0)", [] { glDrawArrays(GL_LINES, 0, 0); }},
        {"glColorMask(GL_TRUE, GL_FALSE, GL_TRUE, GL_FALSE)", [] { glColorMask(GL_TRUE, GL_FALSE, GL_TRUE, GL_FALSE); }},
        {"glGetString(GL_RENDERER)", [] { (void)glGetString(GL_RENDERER); }},
        // A value outside the parameter's group keeps the registry's first name of it, and a
        // value without any name is shown in hex.
        {"glBindTexture(GL_RGBA8, 0)", [] { glBindTexture(GL_RGBA8, 0); }},
        {"glBindTexture(0x1234567, 0)", [] { glBindTexture(0x1234567, 0); }},
        // Bitfields: the name of the whole value, else its bits' names from the lowest, what
        // no name covers in hex; no bits at all is 0.
        {"glMemoryBarrier(GL_ALL_BARRIER_BITS)", [] { glMemoryBarrier(GL_ALL_BARRIER_BITS); }},
        {"glMemoryBarrier(GL_TEXTURE_FETCH_BARRIER_BIT|GL_SHADER_IMAGE_ACCESS_BARRIER_BIT)",
         [] { glMemoryBarrier(GL_SHADER_IMAGE_ACCESS_BARRIER_BIT | GL_TEXTURE_FETCH_BARRIER_BIT); }},
        {"glClear(GL_COLOR_BUFFER_BIT|0x2)", [] { glClear(GL_COLOR_BUFFER_BIT | 0x2); }},
        {"glMemoryBarrier(0)", [] { glMemoryBarrier(0); }},
        // An integer parameter stays a number, even where its value is also an enum's.
        {"glPixelStorei(GL_PACK_ALIGNMENT, 4)", [] { glPixelStorei(GL_PACK_ALIGNMENT, 4); }},
    };
    for (const Case& c : cases) {
        gl_spy_start();
        c.call();
        gl_spy_stop();
        EXPECT_EQ(g_glCalls, std::vector<std::string>{c.expected});
    }
    glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    while (glGetError() != GL_NO_ERROR) {
    }
}

TEST(GlSpy, ACallItCannotNameEndsTheProcess)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(gl_spy_hook("glNoSuchEntryPoint", nullptr, 0), testing::KilledBySignal(SIGABRT),
                "GL spy: no signature for glNoSuchEntryPoint with 0 arguments");
    // A known name with a signature other than the loader's is no better.
    EXPECT_EXIT(gl_spy_hook("glFinish", nullptr, 2, 1, 2), testing::KilledBySignal(SIGABRT),
                "GL spy: no signature for glFinish with 2 arguments");
}

TEST(TextureHelpers, WaitForImageStoresBeforeTheyTouchATexture)
{
    GLuint texture = 0;
    glGenTextures(1, &texture);
    glBindTexture(GL_TEXTURE_2D, texture);
    glTexStorage2D(GL_TEXTURE_2D, 1, GL_R8UI, 3, 2);
    glBindTexture(GL_TEXTURE_2D, 0);
    const std::vector<uint8_t> cells = {1, 2, 3, 4, 5, 6};
    const std::string barrier = "glMemoryBarrier(GL_TEXTURE_UPDATE_BARRIER_BIT)";

    gl_spy_start();
    write_texture(texture, 3, 2, cells);
    gl_spy_stop();
    ASSERT_FALSE(g_glCalls.empty());
    EXPECT_EQ(g_glCalls.front(), barrier);
    EXPECT_EQ(gl_calls_starting("glTexSubImage2D").size(), 1u);

    gl_spy_start();
    EXPECT_EQ(sand_read_texture(texture, 3, 2), cells);
    gl_spy_stop();
    ASSERT_FALSE(g_glCalls.empty());
    EXPECT_EQ(g_glCalls.front(), barrier);
    EXPECT_EQ(gl_calls_starting("glGetTexImage").size(), 1u);
    glDeleteTextures(1, &texture);
}
