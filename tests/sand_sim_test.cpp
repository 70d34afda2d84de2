// The simulation record on the real driver: argument checks, the initial fill, the order
// of GL calls, stepping's ping-pong and release.
#include "gl_test_support.h"
#include "sand_model.h"
#include "sand_sim.h"
#include "process_support.h"
#include "sand_readback.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

// Calls sand_init, sand_step_gpu and sand_destroy and compares what they leave behind with
// expectations worked out here. Cell contents are read back from the textures and matched against
// expected_fill, which replays the same rand() sequence. GL traffic is recorded between
// gl_spy_start and gl_spy_stop and compared as text, so helper queries and readbacks stay outside
// that window. The rand() state is shared with the code under test, which makes the order of
// srand, sand_init and expected_fill matter. A record that received real textures is released with
// sand_destroy before its test ends, while records holding made-up names are not.
static std::string step_shader()
{
    return build_shader_dir() + "/sand_step.comp";
}

// Cells that sand_init must produce after srand(seed): row-major, one rand() per cell of
// the first height / 3 rows.
static std::vector<uint8_t> expected_fill(unsigned seed, int width, int height, bool reseed = true)
{
    // With reseed false the seed is ignored and the cells come from wherever the last rand() call
    // left the sequence. That is how the fill of a second sand_init, following a first one, is
    // predicted.
    if (reseed) {
        srand(seed);
    }
    // Cells start at 0, and the rows from height / 3 on are never drawn for. The division rounds
    // down: height 5 gives one random row, height 2 gives none.
    std::vector<uint8_t> cells((size_t)width * (size_t)height, 0);
    for (int y = 0; y < height / 3; ++y) {
        // The columns must be the inner loop and take one draw each. Any other order or an extra
        // rand() would give different cells from the same seed.
        for (int x = 0; x < width; ++x) {
            cells[(size_t)y * (size_t)width + (size_t)x] = (uint8_t)(rand() & 1);
        }
    }
    return cells;
}

// The first sand_init of the process seeds from the clock; every other test reseeds
// itself, so this one must run first (gtest runs tests of a file in order).
TEST(SandInit, FirstCallSeedsFromTheClockOnce)
{
    // The seed is a time in whole seconds, so reading the clock on both sides of the init leaves
    // just two candidates as long as the call takes less than about a second.
    time_t before = time(nullptr);
    SandSim s{};
    // A 40 x 30 grid has 10 random rows, that is 400 cells, so a match with the wrong seed by
    // chance is practically impossible.
    ASSERT_TRUE(sand_init(&s, 40, 30, step_shader().c_str()));
    time_t after = time(nullptr);
    std::vector<uint8_t> cells = sand_read_texture(s.tex[0], 40, 30);
    sand_destroy(&s);
    // The clock may have ticked over between the two readings.
    EXPECT_TRUE(cells == expected_fill((unsigned)before, 40, 30) || cells == expected_fill((unsigned)after, 40, 30));

    // A second init continues the sequence where the first left it.
    srand(12345);
    // The clock seeding is spent by now, so the srand above holds for both inits. A 17 x 9 grid
    // has 3 random rows of 17 cells: the first init takes draws 1 to 51, the second draws 52 to
    // 102.
    SandSim first{};
    ASSERT_TRUE(sand_init(&first, 17, 9, step_shader().c_str()));
    SandSim second{};
    ASSERT_TRUE(sand_init(&second, 17, 9, step_shader().c_str()));
    // These two calls must stay in this order with no rand() between them. The first reseeds and
    // uses up 51 draws, and the second carries on from there.
    std::vector<uint8_t> both = expected_fill(12345, 17, 9);
    std::vector<uint8_t> continued = expected_fill(0, 17, 9, false);
    EXPECT_EQ(sand_read_texture(first.tex[0], 17, 9), both);
    EXPECT_EQ(sand_read_texture(second.tex[0], 17, 9), continued);
    sand_destroy(&first);
    sand_destroy(&second);
}

// Each case spoils exactly one argument and keeps the others valid, so a check that goes missing
// in sand_init cannot hide behind another one.
TEST(SandInit, RejectsInvalidArgumentsWithoutTouchingAnything)
{
    struct Case {
        bool nullRecord;
        int width;
        int height;
        bool nullPath;
    };
    const Case cases[] = {
        {true, 16, 16, false}, {false, 16, 16, true}, {false, 0, 16, false},
        {false, -1, 16, false}, {false, 16, 0, false}, {false, 16, -1, false},
    };
    std::string path = step_shader();
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.nullRecord << " " << c.width << "x" << c.height << " " << c.nullPath);
        // The fields hold distinct non-zero values, so a reset to zero, a partial write or a swap
        // would show below. The names belong to no real objects, which is why this record is not
        // passed to sand_destroy.
        SandSim s{{11, 22}, 33, 44, 55, {66, 77}};
        gl_spy_start();
        testing::internal::CaptureStderr();
        bool ok = sand_init(c.nullRecord ? nullptr : &s, c.width, c.height, c.nullPath ? nullptr : path.c_str());
        std::string err = testing::internal::GetCapturedStderr();
        gl_spy_stop();
        EXPECT_FALSE(ok);
        EXPECT_EQ(err, "[sand_init] Invalid arguments\n");
        EXPECT_TRUE(g_glCalls.empty());
        EXPECT_EQ(s.tex[0], 11u);
        EXPECT_EQ(s.tex[1], 22u);
        EXPECT_EQ(s.computeProgram, 33u);
        EXPECT_EQ(s.width, 44);
        EXPECT_EQ(s.height, 55);
        EXPECT_EQ(s.groupSize[0], 66);
        EXPECT_EQ(s.groupSize[1], 77);
    }
}

// Reads both textures back for a range of grid shapes and checks them against the replayed
// sequence and, separately, against a row count written out by hand.
TEST(SandInit, FillsTheFirstThirdOfRowsIdenticallyInBothTextures)
{
    struct Case {
        int width;
        int height;
        // Written out instead of computed, so that it also checks the rounding in expected_fill:
        // 2048 rows give 682, 37 give 12, and 1 or 2 give 0.
        int randomRows;
    };
    // Every class of width: multiples of 4 (4, 12, 64, 2048), which GL reads unpadded; even
    // widths that are not (2, 6, 10), whose rows GL would pad to the next multiple of 4 just
    // as it pads odd ones (1, 3, 5, 13, 101). Each row must still upload exactly its cells.
    const Case cases[] = {
        {64, 1, 0}, {64, 2, 0}, {64, 3, 1}, {64, 5, 1}, {5, 9, 3}, {13, 7, 2}, {101, 37, 12}, {1, 1, 0},
        {2048, 2048, 682}, {4, 9, 3}, {12, 6, 2}, {2, 9, 3}, {6, 7, 2}, {10, 12, 4}, {3, 6, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.width << "x" << c.height);
        // Reseeding works here only because an earlier test has used up the clock seeding. If this
        // were the first sand_init of the process, the seed set here would be replaced.
        srand(777);
        SandSim s{};
        ASSERT_TRUE(sand_init(&s, c.width, c.height, step_shader().c_str()));
        EXPECT_NE(s.tex[0], s.tex[1]);
        EXPECT_NE(s.computeProgram, 0u);
        EXPECT_EQ(s.width, c.width);
        EXPECT_EQ(s.height, c.height);

        std::vector<uint8_t> cells = sand_read_texture(s.tex[0], c.width, c.height);
        EXPECT_EQ(cells, expected_fill(777, c.width, c.height));
        // The second texture must hold the same draw, not a new one. A fresh draw would differ
        // from the first in about half of the random cells.
        EXPECT_EQ(sand_read_texture(s.tex[1], c.width, c.height), cells);
        // The cells are row-major, so the random rows are one block at the start of the vector.
        // For 101 x 37 that is 12 * 101 = 1212 cells, and index 1212 is the first that must be 0.
        size_t randomCells = (size_t)c.randomRows * (size_t)c.width;
        for (size_t i = 0; i < cells.size(); ++i) {
            // ASSERT stops at the first bad cell. With EXPECT a broken 2048 x 2048 grid could
            // report millions of failures.
            ASSERT_LE(cells[i], 1) << "cell " << i;
            if (i >= randomCells) {
                ASSERT_EQ(cells[i], 0) << "cell " << i << " lies below the random rows";
            }
        }
        // Only 101 x 37 and 2048 x 2048 reach this size. With 1212 cells the standard deviation of
        // the share is about 0.014, so a margin of 0.05 is wide enough for a fair draw, while a
        // smaller grid could miss it by chance.
        if (randomCells >= 1000) {
            // A fair coin per cell, not a constant.
            double share = (double)sand_model_count(cells.data(), cells.size()) / (double)randomCells;
            EXPECT_NEAR(share, 0.5, 0.05);
        }
        sand_destroy(&s);
    }
}

// Pins the complete call sequence of one sand_init, so an added, dropped or reordered GL call
// fails here even when the resulting textures are right.
TEST(SandInit, MakesTheGlCallsInOrderAndLeavesNoTextureBound)
{
    std::string path = step_shader();
    SandSim s{};
    gl_spy_start();
    ASSERT_TRUE(sand_init(&s, 8, 6, path.c_str()));
    gl_spy_stop();

    // The texture names are known only once sand_init has returned, so the expectation is built
    // from the record afterwards. Pointers are logged just as ptr or null, so their values are not
    // compared.
    std::vector<std::string> expected;
    for (GLuint tex : {s.tex[0], s.tex[1]}) {
        std::string name = std::to_string(tex);
        expected.insert(expected.end(), {
            "glGenTextures(1, ptr)", "glBindTexture(GL_TEXTURE_2D, " + name + ")",
            "glTexStorage2D(GL_TEXTURE_2D, 1, GL_R8UI, 8, 6)",
            "glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, " + std::to_string(GL_NEAREST) + ")",
            "glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, " + std::to_string(GL_NEAREST) + ")",
            "glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, " + std::to_string(GL_CLAMP_TO_EDGE) + ")",
            "glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, " + std::to_string(GL_CLAMP_TO_EDGE) + ")"});
    }
    // Both textures are created and set up before either gets its cells, with an unbind after each
    // of the two phases.
    expected.push_back("glBindTexture(GL_TEXTURE_2D, 0)");
    for (GLuint tex : {s.tex[0], s.tex[1]}) {
        expected.push_back("glBindTexture(GL_TEXTURE_2D, " + std::to_string(tex) + ")");
        expected.push_back("glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, 8, 6, GL_RED_INTEGER, GL_UNSIGNED_BYTE, ptr)");
    }
    expected.push_back("glBindTexture(GL_TEXTURE_2D, 0)");
    // Then the step program is built, its work-group size read once for every later step,
    // and nothing else: no pixel-store state, no error query.
    GLuint shader = 0;
    // glDeleteShader only marks a shader that is still attached, so the program can still name it
    // here. The query runs after gl_spy_stop and therefore does not appear in the list.
    GLsizei count = 0;
    glGetAttachedShaders(s.computeProgram, 1, &count, &shader);
    ASSERT_EQ(count, 1);
    const std::string program = std::to_string(s.computeProgram);
    const std::string stage = std::to_string(shader);
    expected.insert(expected.end(), {
        "glCreateShader(GL_COMPUTE_SHADER)", "glShaderSource(" + stage + ", 1, ptr, null)", "glCompileShader(" + stage + ")",
        "glGetShaderiv(" + stage + ", GL_COMPILE_STATUS, ptr)", "glCreateProgram()", "glAttachShader(" + program + ", " + stage + ")",
        "glLinkProgram(" + program + ")", "glDeleteShader(" + stage + ")", "glGetProgramiv(" + program + ", GL_LINK_STATUS, ptr)",
        "glGetProgramiv(" + program + ", GL_COMPUTE_WORK_GROUP_SIZE, ptr)"});
    EXPECT_EQ(g_glCalls, expected);

    // Starting from -1 means that a query which writes nothing cannot pass for "no texture bound".
    GLint bound = -1;
    glGetIntegerv(GL_TEXTURE_BINDING_2D, &bound);
    EXPECT_EQ(bound, 0);
    sand_destroy(&s);
}

// Runs two steps per case: the first is checked call by call, the second only for swapping the
// textures back.
TEST(SandStep, SwapsTheTexturesAndMakesTheSpecifiedCalls)
{
    struct Case {
        int width;
        int height;
        int localSize[2];       // {16, 16}: the shipped shader; any other: its variant
        // Grid size divided by group size, rounded up so that a partly covered edge still gets a
        // group. For 100 x 50 in groups of 16 x 16, 6.25 becomes 7 and 3.125 becomes 4. Groups of
        // 32 x 4 give 4 and 13, which would expose swapped axes.
        std::string groups;
    };
    // The dispatch covers the grid with the shader's own work groups, whatever their shape.
    const Case cases[] = {{16, 16, {16, 16}, "1, 1, 1"},     {100, 50, {16, 16}, "7, 4, 1"},
                          {17, 1, {16, 16}, "2, 1, 1"},      {2048, 2048, {16, 16}, "128, 128, 1"},
                          {100, 50, {8, 8}, "13, 7, 1"},     {100, 50, {32, 4}, "4, 13, 1"},
                          {17, 1, {32, 4}, "1, 1, 1"},       {2048, 2048, {8, 8}, "256, 256, 1"}};
    std::string dir = make_temp_dir();
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.width << "x" << c.height << " in groups of " << c.localSize[0] << "x"
                                        << c.localSize[1]);
        std::string path = c.localSize[0] == 16 && c.localSize[1] == 16
                               ? step_shader()
                               : step_shader_with_local_size(dir, c.localSize[0], c.localSize[1]);
        ASSERT_NE(path, "");
        SandSim s{};
        ASSERT_TRUE(sand_init(&s, c.width, c.height, path.c_str()));
        EXPECT_EQ(s.groupSize[0], c.localSize[0]);
        EXPECT_EQ(s.groupSize[1], c.localSize[1]);
        // The names are copied before the step because the step exchanges the two entries of the
        // record.
        const GLuint first = s.tex[0];
        const GLuint second = s.tex[1];
        const std::string program = std::to_string(s.computeProgram);
        // Looked up before recording starts. The step makes its own lookup, and that one is
        // expected in the list.
        const std::string location = std::to_string(glGetUniformLocation(s.computeProgram, "u_gridSize"));

        gl_spy_start();
        sand_step_gpu(&s);
        gl_spy_stop();
        // After a step tex[0] names the grid just written, and the grid it was read from becomes
        // the target of the next step.
        EXPECT_EQ(s.tex[0], second);
        EXPECT_EQ(s.tex[1], first);
        // The images are bound under their names from before the swap: unit 0 reads the current
        // grid, unit 1 receives the next. The barrier has to follow the dispatch, or later texture
        // fetches and the next step's image loads might miss the new cells.
        std::vector<std::string> expected = {
            "glUseProgram(" + program + ")",
            "glGetUniformLocation(" + program + ", \"u_gridSize\")",
            "glUniform2i(" + location + ", " + std::to_string(c.width) + ", " + std::to_string(c.height) + ")",
            "glBindImageTexture(0, " + std::to_string(first) + ", 0, GL_FALSE, 0, GL_READ_ONLY, GL_R8UI)",
            "glBindImageTexture(1, " + std::to_string(second) + ", 0, GL_FALSE, 0, GL_WRITE_ONLY, GL_R8UI)",
            "glDispatchCompute(" + c.groups + ")",
            "glMemoryBarrier(GL_TEXTURE_FETCH_BARRIER_BIT|GL_SHADER_IMAGE_ACCESS_BARRIER_BIT)",
        };
        EXPECT_EQ(g_glCalls, expected);

        sand_step_gpu(&s);
        EXPECT_EQ(s.tex[0], first);
        EXPECT_EQ(s.tex[1], second);
        sand_destroy(&s);
    }
    remove_temp_dir(dir);
}

TEST(SandStep, StepsWithoutAGridSizeUniform)
{
    std::string dir = make_temp_dir();
    // This shader has no u_gridSize, so the location lookup yields -1. Adding 2 turns cells 0 and
    // 1 into 2 and 3, values the initial fill cannot contain, which proves that the dispatch
    // really ran.
    write_file(dir + "/plain.comp",
               "#version 430 core\n"
               "layout(local_size_x = 16, local_size_y = 16) in;\n"
               "layout(binding = 0, r8ui) uniform readonly uimage2D u_current;\n"
               "layout(binding = 1, r8ui) uniform writeonly uimage2D u_next;\n"
               "void main() { ivec2 p = ivec2(gl_GlobalInvocationID.xy);\n"
               "  imageStore(u_next, p, imageLoad(u_current, p) + uvec4(2u)); }\n");
    SandSim s{};
    ASSERT_TRUE(sand_init(&s, 16, 16, (dir + "/plain.comp").c_str()));
    GLuint first = s.tex[0];
    std::vector<uint8_t> before = sand_read_texture(first, 16, 16);
    gl_spy_start();
    sand_step_gpu(&s);
    gl_spy_stop();
    // The upload of the size must be skipped altogether, while the dispatch and the barrier still
    // happen once.
    EXPECT_TRUE(gl_calls_starting("glUniform2i").empty());
    EXPECT_EQ(gl_calls_starting("glDispatchCompute").size(), 1u);
    EXPECT_EQ(gl_calls_starting("glMemoryBarrier").size(), 1u);
    EXPECT_EQ(s.tex[1], first);
    std::vector<uint8_t> after = sand_read_texture(s.tex[0], 16, 16);
    for (size_t i = 0; i < after.size(); ++i) {
        ASSERT_EQ(after[i], before[i] + 2);
    }
    sand_destroy(&s);
    remove_temp_dir(dir);
}

TEST(SandStep, DoesNothingWithoutARecordOrProgram)
{
    SandSim empty{};
    // Textures without a program: the names are made up and must not reach GL. A swap without a
    // dispatch would show as 6 and 5 in the checks below.
    SandSim texturesOnly{{5, 6}, 0, 16, 16, {16, 16}};
    gl_spy_start();
    sand_step_gpu(nullptr);
    sand_step_gpu(&empty);
    sand_step_gpu(&texturesOnly);
    gl_spy_stop();
    EXPECT_TRUE(g_glCalls.empty());
    EXPECT_EQ(texturesOnly.tex[0], 5u);
    EXPECT_EQ(texturesOnly.tex[1], 6u);
}

TEST(SandDestroy, DeletesEachObjectOnceAndKeepsTheSize)
{
    SandSim s{};
    ASSERT_TRUE(sand_init(&s, 24, 12, step_shader().c_str()));
    GLuint tex0 = s.tex[0];
    GLuint tex1 = s.tex[1];
    GLuint program = s.computeProgram;

    gl_spy_start();
    sand_destroy(&s);
    // The first call has set the names to 0, so this one finds nothing to delete. Three calls to
    // sand_destroy therefore leave just three GL calls in the list.
    sand_destroy(&s);
    sand_destroy(nullptr);
    gl_spy_stop();
    EXPECT_EQ(g_glCalls, (std::vector<std::string>{"glDeleteTextures(1, ptr)", "glDeleteTextures(1, ptr)",
                                                  "glDeleteProgram(" + std::to_string(program) + ")"}));
    EXPECT_FALSE(glIsTexture(tex0));
    EXPECT_FALSE(glIsTexture(tex1));
    EXPECT_FALSE(glIsProgram(program));
    EXPECT_EQ(s.tex[0], 0u);
    EXPECT_EQ(s.tex[1], 0u);
    EXPECT_EQ(s.computeProgram, 0u);
    EXPECT_EQ(s.width, 24);
    EXPECT_EQ(s.height, 12);

    // A record left with textures only.
    ASSERT_TRUE(sand_init(&s, 24, 12, step_shader().c_str()));
    // The program is deleted by hand before its name is cleared. Otherwise nothing would refer to
    // it any more and it would leak.
    glDeleteProgram(s.computeProgram);
    s.computeProgram = 0;
    tex0 = s.tex[0];
    gl_spy_start();
    sand_destroy(&s);
    gl_spy_stop();
    // Two texture deletions, and no glDeleteProgram for a program name of 0.
    EXPECT_EQ(g_glCalls.size(), 2u);
    EXPECT_FALSE(glIsTexture(tex0));
    EXPECT_EQ(s.tex[0], 0u);
}

// Looks at the global record sim. The tests above work on local records, so they do not disturb
// the zeros expected here.
TEST(SandSim, TheProgramsRecordStartsEmpty)
{
    EXPECT_EQ(sim.tex[0], 0u);
    EXPECT_EQ(sim.tex[1], 0u);
    EXPECT_EQ(sim.computeProgram, 0u);
    EXPECT_EQ(sim.width, 0);
    EXPECT_EQ(sim.height, 0);
}
