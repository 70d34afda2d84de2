// The CPU model of the step rule on small hand-made grids: grains fall, slide off other
// grains, stop at the walls, the shader's private bits stay out of the sand bit, and blocks
// stay whole on grids whose cells disagree on the counter.
#include "sand_model.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// Grids as text, one string per row, '#' for sand.
static std::vector<uint8_t> parse(const std::vector<std::string>& rows)
{
    std::vector<uint8_t> cells;
    for (const std::string& row : rows) {
        for (char c : row) {
            cells.push_back(c == '#' ? 1 : 0);
        }
    }
    return cells;
}

static std::vector<std::string> render(const std::vector<uint8_t>& cells, int width)
{
    std::vector<std::string> rows;
    for (size_t i = 0; i < cells.size(); i += (size_t)width) {
        std::string row;
        for (int x = 0; x < width; ++x) {
            row += (cells[i + (size_t)x] & kSandBit) ? '#' : '.';
        }
        rows.push_back(row);
    }
    return rows;
}

static std::vector<uint8_t> run(std::vector<uint8_t> cells, int width, int height, int steps)
{
    std::vector<uint8_t> next(cells.size());
    for (int i = 0; i < steps; ++i) {
        sand_model_step(cells.data(), next.data(), width, height);
        cells.swap(next);
    }
    return cells;
}

TEST(SandModel, SettlesSmallGridsAsSandWould)
{
    struct Case {
        const char* name;
        std::vector<std::string> start;
        std::vector<std::vector<std::string>> allowedEnds;
    };
    const Case cases[] = {
        {"a grain falls to the floor", {".", "#", ".", ".", "."}, {{".", ".", ".", ".", "#"}}},
        {"a lone cell stays", {"#"}, {{"#"}}},
        {"a full grid stays", {"##", "##"}, {{"##", "##"}}},
        {"a grain on a grain slides off", {"...", ".#.", ".#."}, {{"...", "...", "##."}, {"...", "...", ".##"}}},
        {"a tower topples into a pile", {"..#..", "..#..", "..#..", "..#.."},
         {{".....", ".....", "..#..", ".###."}}},
        {"grains in a corner stay", {"#....", "#...."}, {{".....", "##..."}, {"#....", "#...."}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        int width = (int)c.start[0].size();
        int height = (int)c.start.size();
        std::vector<std::string> end = render(run(parse(c.start), width, height, 64), width);
        bool allowed = false;
        for (const auto& candidate : c.allowedEnds) {
            allowed = allowed || end == candidate;
        }
        EXPECT_TRUE(allowed) << testing::PrintToString(end);
    }
}

TEST(SandModel, PrivateBitsNeverTouchTheSandBit)
{
    // Every cell carries the same step counter, and only grains carry a shade.
    const int width = 37;
    const int height = 23;
    std::vector<uint8_t> cells((size_t)width * height, 0);
    for (size_t i = 0; i < cells.size() / 3; ++i) {
        cells[i] = (uint8_t)((i * 7919u >> 3) & 1u);
    }
    size_t mass = sand_model_count(cells.data(), cells.size());
    std::vector<uint8_t> next(cells.size());
    for (int step = 1; step <= 40; ++step) {
        sand_model_step(cells.data(), next.data(), width, height);
        cells.swap(next);
        ASSERT_EQ(sand_model_count(cells.data(), cells.size()), mass);
        for (uint8_t cell : cells) {
            ASSERT_EQ((cell >> kCounterShift) & kCounterMask, step & kCounterMask);
            int shade = cell >> kShadeShift;
            if (cell & kSandBit) {
                ASSERT_GE(shade, 1);
            } else {
                ASSERT_EQ(shade, 0);
            }
        }
    }
}

TEST(SandModel, KeepsEveryBlockWholeOnGridsOfRandomBytes)
{
    // The grid's first cell sets the blocks of the whole step, whatever the other cells'
    // counters say: each block keeps its grains, and every cell leaves with the next counter.
    const int sizes[][2] = {{1, 1}, {2, 2}, {5, 3}, {1, 9}, {37, 23}, {64, 64}};
    uint32_t state = 77;
    for (const auto& size : sizes) {
        const int width = size[0];
        const int height = size[1];
        SCOPED_TRACE(testing::Message() << width << "x" << height);
        std::vector<uint8_t> cells((size_t)width * height);
        std::vector<uint8_t> next(cells.size());
        for (int grid = 0; grid < 64; ++grid) {
            for (uint8_t& cell : cells) {
                state = state * 1664525u + 1013904223u;
                cell = (uint8_t)(state >> 24);
            }
            sand_model_step(cells.data(), next.data(), width, height);

            int counter = (cells[0] >> kCounterShift) & kCounterMask;
            int offset = counter & 1;
            // Block (bx, by) holds cells x with (x + offset) / 2 == bx, the same for rows.
            const int blocksX = width / 2 + 1;
            const int blocksY = height / 2 + 1;
            std::vector<int> before((size_t)blocksX * blocksY, 0);
            std::vector<int> after(before.size(), 0);
            for (int y = 0; y < height; ++y) {
                for (int x = 0; x < width; ++x) {
                    size_t i = (size_t)y * width + (size_t)x;
                    size_t block = (size_t)((y + offset) / 2) * blocksX + (size_t)((x + offset) / 2);
                    before[block] += cells[i] & kSandBit;
                    after[block] += next[i] & kSandBit;
                    ASSERT_EQ((next[i] >> kCounterShift) & kCounterMask, (counter + 1) & kCounterMask);
                }
            }
            ASSERT_EQ(after, before) << "grid " << grid << ", clock " << (int)cells[0];
        }
    }
}

TEST(SandModel, AGrainSlidesOnlyOneWayFixedByItsCell)
{
    // The cells form a checkerboard: a grain slides right only from a cell where x + y is
    // even, left only from one where it is odd, whatever the step. So a grain can stay for
    // good beside a free diagonal on the other side.
    struct Case {
        const char* name;
        std::vector<std::string> start;
        std::vector<std::string> end;
    };
    const Case cases[] = {
        {"from (2, 0), even, right", {"..#...", "..#...", "######"}, {"......", "..##..", "######"}},
        {"from (3, 0), odd, left", {"...#..", "...#..", "######"}, {"......", "..##..", "######"}},
        {"from (2, 1), odd, left", {"......", "..#...", "..#...", "######"}, {"......", "......", ".##...", "######"}},
        {"from (3, 1), even, right", {"......", "...#..", "...#..", "######"},
         {"......", "......", "...##.", "######"}},
        {"(2, 0), even, keeps the free diagonal on its left", {"..#.", "..##", "####"}, {"..#.", "..##", "####"}},
        {"(1, 0), odd, keeps the free diagonal on its right", {".#..", "##..", "####"}, {".#..", "##..", "####"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        int width = (int)c.start[0].size();
        int height = (int)c.start.size();
        EXPECT_EQ(render(run(parse(c.start), width, height, 64), width), c.end);
    }
}

TEST(SandModel, AGrainInALowerRowWaitsOneStepThenFallsARowAStep)
{
    // The first step (counter 0) puts blocks at even cells, so a grain in an odd row is in the
    // lower row of its block and cannot move; from then on it is in the upper row every step.
    const int width = 4;
    const int height = 16;
    for (int startRow : {2, 3, 4, 5}) {
        SCOPED_TRACE(testing::Message() << "grain starting in row " << startRow);
        std::vector<uint8_t> cells((size_t)width * height, 0);
        cells[(size_t)startRow * width + 1] = kSandBit;
        bool lower = startRow % 2 == 1;
        for (int steps = 1; steps <= 8; ++steps) {
            std::vector<uint8_t> after = run(cells, width, height, steps);
            int expected = startRow + (lower ? steps - 1 : steps);
            EXPECT_EQ(after[(size_t)expected * width + 1] & kSandBit, kSandBit) << "after " << steps << " steps";
            EXPECT_EQ(sand_model_count(after.data(), after.size()), 1u);
        }
    }
}

TEST(SandModel, ABlockLetsAGrainSlideOnThreeOfItsFourVisits)
{
    // A block in the same place is visited every other step; its dice refuse a slide on one
    // visit in four, so a slide that is still possible is refused at most once in a row.
    const int size = 40;
    for (int offset = 0; offset < 2; ++offset) {
        for (int origin = 2 + offset; origin + 1 < size - 2; origin += 6) {
            for (int mirrored = 0; mirrored < 2; ++mirrored) {
                SCOPED_TRACE(testing::Message() << "block at (" << origin << ", " << origin + 2 << ")"
                                                << (mirrored ? ", right column" : ", left column"));
                int refused = 0;
                for (int visit = 0; visit < 4; ++visit) {
                    uint8_t counter = (uint8_t)(2 * visit + offset);
                    std::vector<uint8_t> cells((size_t)size * size, (uint8_t)(counter << kCounterShift));
                    int x = origin + mirrored;
                    int y = origin + 2;
                    cells[(size_t)y * size + x] |= kSandBit;
                    cells[(size_t)(y + 1) * size + x] |= kSandBit;
                    std::vector<uint8_t> after = run(cells, size, size, 1);
                    int to = mirrored ? x - 1 : x + 1;
                    bool slid = (after[(size_t)(y + 1) * size + to] & kSandBit) != 0;
                    bool stayed = (after[(size_t)y * size + x] & kSandBit) != 0;
                    EXPECT_NE(slid, stayed) << "visit " << visit;
                    refused += stayed ? 1 : 0;
                }
                EXPECT_EQ(refused, 1);
            }
        }
    }
}
