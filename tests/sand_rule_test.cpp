// The step shader's rule on the real driver: sand is conserved, falls and piles, settles,
// keeps no side, runs the same every time and equals the CPU model cell for cell, on any
// grid of bytes.
#include "gl_test_support.h"
#include "sand_model.h"
#include "sand_sim.h"
#include "process_support.h"
#include "sand_readback.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

// A sim of the given size whose textures hold `cells` instead of the random fill, stepped
// by the shipped step shader or by the one at `shaderPath`.
static SandSim make_sim(int width, int height, const std::vector<uint8_t>& cells, const std::string& shaderPath = "")
{
    SandSim s{};
    std::string path = shaderPath.empty() ? build_shader_dir() + "/sand_step.comp" : shaderPath;
    EXPECT_TRUE(sand_init(&s, width, height, path.c_str()));
    write_texture(s.tex[0], width, height, cells);
    write_texture(s.tex[1], width, height, cells);
    return s;
}

static std::vector<uint8_t> current_cells(const SandSim& s)
{
    return sand_read_texture(s.tex[0], s.width, s.height);
}

static void step(SandSim* s, int steps)
{
    for (int i = 0; i < steps; ++i) {
        sand_step_gpu(s);
    }
}

// Sand with the given density in rows [top, bottom), from a fixed integer sequence.
static std::vector<uint8_t> random_fill(int width, int height, int top, int bottom, double density, uint32_t seed)
{
    std::vector<uint8_t> cells((size_t)width * (size_t)height, 0);
    uint32_t state = seed;
    for (int y = top; y < bottom; ++y) {
        for (int x = 0; x < width; ++x) {
            state = state * 1664525u + 1013904223u;
            cells[(size_t)y * (size_t)width + (size_t)x] = (double)(state >> 8) / (double)(1u << 24) < density;
        }
    }
    return cells;
}

static std::vector<uint8_t> sand_bits(std::vector<uint8_t> cells)
{
    for (uint8_t& cell : cells) {
        cell &= kSandBit;
    }
    return cells;
}

TEST(SandRule, KeepsEveryGrainOnEveryGridSize)
{
    struct Case {
        int width;
        int height;
        int steps;
    };
    const Case cases[] = {{1, 1, 1000}, {2, 3, 1000}, {16, 16, 3000}, {100, 50, 3000}, {101, 37, 3000},
                          {2048, 2048, 300}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.width << "x" << c.height);
        // Dense everywhere, so that grains press on all four walls from the start.
        std::vector<uint8_t> start = random_fill(c.width, c.height, 0, c.height, 0.45, 99);
        if (c.width * c.height == 1) {
            start[0] = 1;
        }
        size_t mass = sand_model_count(start.data(), start.size());
        SandSim s = make_sim(c.width, c.height, start);
        for (int done = 0; done < c.steps; done += c.steps / 4) {
            step(&s, c.steps / 4);
            std::vector<uint8_t> cells = current_cells(s);
            ASSERT_EQ(sand_model_count(cells.data(), cells.size()), mass) << "after " << done + c.steps / 4 << " steps";
        }
        sand_destroy(&s);
    }
}

TEST(SandRule, EqualsTheCpuModelCellForCell)
{
    struct Case {
        int width;
        int height;
        int localSize[2];       // 0 x 0: the shipped shader; else its text in groups of this size
    };
    // Work groups of another size or shape step the same rule over the whole grid.
    const Case cases[] = {{37, 23, {0, 0}},   {101, 37, {0, 0}},  {64, 64, {0, 0}}, {250, 129, {0, 0}},
                          {17, 200, {0, 0}},  {101, 37, {8, 8}},  {250, 129, {32, 4}}, {17, 200, {4, 32}}};
    std::string dir = make_temp_dir();
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.width << "x" << c.height << " in groups of " << c.localSize[0] << "x"
                                        << c.localSize[1]);
        std::string path;
        if (c.localSize[0] != 0) {
            path = step_shader_with_local_size(dir, c.localSize[0], c.localSize[1]);
            ASSERT_NE(path, "");
        }
        std::vector<uint8_t> cells = random_fill(c.width, c.height, 0, c.height * 2 / 3, 0.5, 7);
        SandSim s = make_sim(c.width, c.height, cells, path);
        std::vector<uint8_t> next(cells.size());
        for (int round = 1; round <= 8; ++round) {
            step(&s, 37);
            for (int i = 0; i < 37; ++i) {
                sand_model_step(cells.data(), next.data(), c.width, c.height);
                cells.swap(next);
            }
            ASSERT_EQ(current_cells(s), cells) << "after " << round * 37 << " steps";
        }
        sand_destroy(&s);
    }
    remove_temp_dir(dir);
}

// Bytes from a fixed sequence: every cell its own counter and shade, sand or not.
static std::vector<uint8_t> random_bytes(int width, int height, uint32_t* state)
{
    std::vector<uint8_t> cells((size_t)width * (size_t)height);
    for (uint8_t& cell : cells) {
        *state = *state * 1664525u + 1013904223u;
        cell = (uint8_t)(*state >> 24);
    }
    return cells;
}

TEST(SandRule, EqualsTheCpuModelOnGridsOfRandomBytes)
{
    // Hand-made grids whose cells disagree on the counter, on many clock values (a fresh
    // grid for each step), then one such grid stepped on for a long run.
    const int sizes[][2] = {{1, 1}, {2, 2}, {3, 5}, {13, 11}, {37, 23}, {64, 64}, {101, 37}};
    uint32_t state = 2024;
    for (const auto& size : sizes) {
        const int width = size[0];
        const int height = size[1];
        SCOPED_TRACE(testing::Message() << width << "x" << height);
        std::vector<uint8_t> cells = random_bytes(width, height, &state);
        SandSim s = make_sim(width, height, cells);
        std::vector<uint8_t> next(cells.size());
        for (int grid = 0; grid < 32; ++grid) {
            cells = random_bytes(width, height, &state);
            write_texture(s.tex[0], width, height, cells);
            step(&s, 1);
            sand_model_step(cells.data(), next.data(), width, height);
            ASSERT_EQ(current_cells(s), next) << "fresh grid " << grid;
        }
        cells = random_bytes(width, height, &state);
        write_texture(s.tex[0], width, height, cells);
        for (int round = 1; round <= 10; ++round) {
            step(&s, 101);
            for (int i = 0; i < 101; ++i) {
                sand_model_step(cells.data(), next.data(), width, height);
                cells.swap(next);
            }
            ASSERT_EQ(current_cells(s), cells) << "after " << round * 101 << " steps";
        }
        sand_destroy(&s);
    }
}

TEST(SandRule, TheSameStartGivesTheSameStatesEveryRun)
{
    std::vector<uint8_t> start = random_fill(300, 300, 0, 100, 0.5, 3);
    SandSim first = make_sim(300, 300, start);
    SandSim second = make_sim(300, 300, start);
    for (int round = 0; round < 5; ++round) {
        step(&first, 60);
        step(&second, 60);
        ASSERT_EQ(current_cells(first), current_cells(second));
    }
    sand_destroy(&first);
    sand_destroy(&second);
}

// Column heights of the sand, and the settled state after at most maxSteps.
static std::vector<int> column_heights(const std::vector<uint8_t>& cells, int width, int height)
{
    std::vector<int> heights((size_t)width, 0);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            heights[(size_t)x] += cells[(size_t)y * (size_t)width + (size_t)x] & kSandBit;
        }
    }
    return heights;
}

// Steps until the sand stops moving for a whole counter period; returns the steps taken
// or -1 if it still moves after maxSteps.
static int settle(SandSim* s, int maxSteps)
{
    std::vector<uint8_t> before = sand_bits(current_cells(*s));
    for (int done = 0; done < maxSteps; done += 16) {
        step(s, 16);
        std::vector<uint8_t> after = sand_bits(current_cells(*s));
        if (after == before) {
            return done;
        }
        before = after;
    }
    return -1;
}

TEST(SandRule, APouredColumnBecomesASlopedPile)
{
    const int width = 201;
    const int height = 140;
    std::vector<uint8_t> cells((size_t)width * height, 0);
    for (int y = 0; y < 100; ++y) {
        cells[(size_t)y * width + 100] = 1;
    }
    SandSim s = make_sim(width, height, cells);
    ASSERT_GE(settle(&s, 6000), 0);
    std::vector<int> heights = column_heights(current_cells(s), width, height);

    int peak = 0;
    int left = width;
    int right = -1;
    for (int x = 0; x < width; ++x) {
        peak = std::max(peak, heights[(size_t)x]);
        if (heights[(size_t)x] > 0) {
            left = std::min(left, x);
            right = std::max(right, x);
        }
    }
    // 100 grains spread into a low mound around the pour point, not a standing column.
    EXPECT_LE(peak, 16);
    EXPECT_GE(right - left + 1, 12);
    EXPECT_LE(std::abs((left + right) / 2 - 100), 3);
    // Heights fall off from the top on both sides: no holes or towers within the mound.
    int top = (int)(std::max_element(heights.begin(), heights.end()) - heights.begin());
    for (int x = left; x < top; ++x) {
        EXPECT_LE(heights[(size_t)x], heights[(size_t)x + 1]) << "x = " << x;
    }
    for (int x = top; x < right; ++x) {
        EXPECT_GE(heights[(size_t)x], heights[(size_t)x + 1]) << "x = " << x;
    }
    // A slope of about one row per column: the grains topple until none can slide.
    for (int x = left; x < right; ++x) {
        EXPECT_LE(std::abs(heights[(size_t)x] - heights[(size_t)x + 1]), 2) << "x = " << x;
    }
    sand_destroy(&s);
}

TEST(SandRule, ARandomFillSettlesIntoAFixedPoint)
{
    const int width = 160;
    const int height = 120;
    SandSim s = make_sim(width, height, random_fill(width, height, 0, height / 3, 0.5, 11));
    int steps = settle(&s, 4000);
    ASSERT_GE(steps, 0) << "still moving after 4000 steps";
    // Falling the full height takes at least height - height / 3 steps.
    EXPECT_GE(steps, 64);
    std::vector<uint8_t> settled = sand_bits(current_cells(s));
    step(&s, 333);
    EXPECT_EQ(sand_bits(current_cells(s)), settled);
    sand_destroy(&s);
}

TEST(SandRule, SandDriftsToNeitherSide)
{
    // A random third falls and piles up: the halves stay within 1% of each other's mass.
    const int size = 512;
    SandSim s = make_sim(size, size, random_fill(size, size, 0, size / 3, 0.5, 5));
    step(&s, 1200);
    std::vector<uint8_t> cells = current_cells(s);
    std::vector<int> heights = column_heights(cells, size, size);
    double left = 0;
    double right = 0;
    for (int x = 0; x < size; ++x) {
        (x < size / 2 ? left : right) += heights[(size_t)x];
    }
    EXPECT_NEAR(left / right, 1.0, 0.01);
    sand_destroy(&s);

    // A pile poured at the centre keeps its centre of mass there.
    const int width = 301;
    const int height = 200;
    std::vector<uint8_t> column((size_t)width * height, 0);
    for (int y = 0; y < 150; ++y) {
        for (int x = 148; x <= 152; ++x) {
            column[(size_t)y * width + (size_t)x] = 1;
        }
    }
    SandSim pile = make_sim(width, height, column);
    ASSERT_GE(settle(&pile, 8000), 0);
    std::vector<int> pileHeights = column_heights(current_cells(pile), width, height);
    double moment = 0;
    double mass = 0;
    for (int x = 0; x < width; ++x) {
        moment += (double)x * pileHeights[(size_t)x];
        mass += pileHeights[(size_t)x];
    }
    EXPECT_NEAR(moment / mass, 150.0, 0.01 * width);
    sand_destroy(&pile);
}

TEST(SandRule, GrainsFallTowardsTheLastRowOneRowAStep)
{
    // Row 0 is drawn at the top of the window, so falling means growing y. A grain that
    // starts in the lower row of its block waits one step for the block to shift.
    std::vector<uint8_t> cells(32 * 32, 0);
    cells[5 * 32 + 10] = 1;
    SandSim s = make_sim(32, 32, cells);
    step(&s, 10);
    std::vector<uint8_t> after = sand_bits(current_cells(s));
    EXPECT_EQ(after[14 * 32 + 10], 1);
    step(&s, 100);
    after = sand_bits(current_cells(s));
    EXPECT_EQ(after[31 * 32 + 10], 1);
    EXPECT_EQ(sand_model_count(after.data(), after.size()), 1u);
    sand_destroy(&s);
}
