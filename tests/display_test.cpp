// The display pass (sand_display_draw, the program's own) and its shader on known grids,
// drawn off-screen on the real driver and read back; and the calls the pass makes for
// display programs with and without each of its uniforms.
#include "fullscreen_triangle.h"
#include "gl_test_support.h"
#include "process_support.h"
#include "sand_display.h"
#include "sand_model.h"
#include "sand_readback.h"
#include "sand_sim.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <map>
#include <random>
#include <regex>
#include <string>
#include <utility>
#include <vector>

// The program's grid, 2048 x 2048 cells (falling_sand/main.cpp).
static const int kProgramGrid = 2048;

struct Picture {
    int width;
    int height;
    std::vector<uint8_t> rgba;      // top row first, as on screen

    const uint8_t* at(int x, int y) const { return &rgba[((size_t)y * (size_t)width + (size_t)x) * 4]; }
};

// Draws a grid of cells with a display program into a width x height framebuffer, by the
// program's own pass. `resolution` is the framebuffer size the pass is told, normally the
// real one; `fragment` is the display shader's file.
static Picture draw_grid(const std::vector<uint8_t>& cells, int gridWidth, int gridHeight, int width,
                         int height, int resolutionX, int resolutionY, const std::string& fragment)
{
    std::string shaders = build_shader_dir();
    GLuint program = create_program_from_files((shaders + "/fullscreen.vert").c_str(), fragment.c_str());
    GLuint state = 0;
    glGenTextures(1, &state);
    glBindTexture(GL_TEXTURE_2D, state);
    glTexStorage2D(GL_TEXTURE_2D, 1, GL_R8UI, gridWidth, gridHeight);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    write_texture(state, gridWidth, gridHeight, cells);

    GLuint target = 0;
    GLuint framebuffer = 0;
    glGenRenderbuffers(1, &target);
    glBindRenderbuffer(GL_RENDERBUFFER, target);
    glRenderbufferStorage(GL_RENDERBUFFER, GL_RGBA8, width, height);
    glGenFramebuffers(1, &framebuffer);
    glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
    glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, target);
    EXPECT_EQ(glCheckFramebufferStatus(GL_FRAMEBUFFER), (GLenum)GL_FRAMEBUFFER_COMPLETE);

    FullscreenTriangle triangle;
    fullscreen_triangle_create(&triangle);
    glViewport(0, 0, width, height);
    // Magenta, so that any pixel the shader leaves unwritten shows.
    glClearColor(1, 0, 1, 1);
    glClear(GL_COLOR_BUFFER_BIT);
    SandSim grid{};
    grid.tex[0] = state;
    grid.width = gridWidth;
    grid.height = gridHeight;
    sand_display_draw(program, &grid, &triangle, resolutionX, resolutionY);

    Picture picture{width, height, std::vector<uint8_t>((size_t)width * (size_t)height * 4)};
    std::vector<uint8_t> bottomUp(picture.rgba.size());
    glReadPixels(0, 0, width, height, GL_RGBA, GL_UNSIGNED_BYTE, bottomUp.data());
    for (int y = 0; y < height; ++y) {
        std::copy_n(&bottomUp[(size_t)(height - 1 - y) * (size_t)width * 4], (size_t)width * 4,
                    &picture.rgba[(size_t)y * (size_t)width * 4]);
    }

    fullscreen_triangle_destroy(&triangle);
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    glDeleteFramebuffers(1, &framebuffer);
    glDeleteRenderbuffers(1, &target);
    glBindTexture(GL_TEXTURE_2D, 0);
    glDeleteTextures(1, &state);
    glDeleteProgram(program);
    return picture;
}

static Picture draw_grid(const std::vector<uint8_t>& cells, int gridWidth, int gridHeight, int width, int height,
                         int resolutionX, int resolutionY)
{
    return draw_grid(cells, gridWidth, gridHeight, width, height, resolutionX, resolutionY,
                     build_shader_dir() + "/sand_display.frag");
}

static Picture draw_grid(const std::vector<uint8_t>& cells, int gridWidth, int gridHeight, int width, int height)
{
    return draw_grid(cells, gridWidth, gridHeight, width, height, width, height);
}

static std::vector<uint8_t> checkerboard(int width, int height)
{
    std::vector<uint8_t> cells((size_t)width * (size_t)height);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            cells[(size_t)y * (size_t)width + (size_t)x] = (uint8_t)((x + y) & 1);
        }
    }
    return cells;
}

static int luma(const uint8_t* p)
{
    return (p[0] * 3 + p[1] * 6 + p[2]) / 10;
}

TEST(Display, FineCellPatternsComeOutAsOneEvenMidColour)
{
    // A checkerboard of single cells, and the stripes that falling sand leaves (every
    // other row full), drawn into fewer pixels than cells.
    struct Pattern {
        const char* name;
        int (*cell)(int x, int y);
    };
    const Pattern patterns[] = {
        {"checkerboard", [](int x, int y) { return (x + y) & 1; }},
        {"row stripes", [](int, int y) { return y & 1; }},
        {"column stripes", [](int x, int) { return x & 1; }},
    };
    // The smallest windows read a wide box at spread pairs of cells.
    const int sizes[] = {100, 77, 800, 8, 5, 1};
    const int empty = luma(draw_grid(std::vector<uint8_t>(4, 0), 2, 2, 8, 8).at(4, 4));
    const int full = luma(draw_grid(std::vector<uint8_t>(4, 1), 2, 2, 8, 8).at(4, 4));
    ASSERT_GT(full - empty, 60);
    for (const Pattern& pattern : patterns) {
        std::vector<uint8_t> cells(2048 * 2048);
        for (int y = 0; y < 2048; ++y) {
            for (int x = 0; x < 2048; ++x) {
                cells[(size_t)y * 2048 + (size_t)x] = (uint8_t)pattern.cell(x, y);
            }
        }
        for (int size : sizes) {
            SCOPED_TRACE(testing::Message() << pattern.name << " into " << size);
            Picture picture = draw_grid(cells, 2048, 2048, size, size);
            int lowest = 255;
            int highest = 0;
            for (int y = 0; y < size; ++y) {
                for (int x = 0; x < size; ++x) {
                    lowest = std::min(lowest, luma(picture.at(x, y)));
                    highest = std::max(highest, luma(picture.at(x, y)));
                }
            }
            // Every pixel half-way between empty and full: no moiré bands.
            int mid = (empty + full) / 2;
            EXPECT_LE(highest - lowest, 4);
            EXPECT_NEAR(lowest, mid, 4);
            EXPECT_NEAR(highest, mid, 4);
        }
    }
}

TEST(Display, AFullGridOfAnyShapeShowsOnlySandAndTheClearColourAtAnySize)
{
    // Grids one cell deep along an axis, or far wider than tall, in windows from a single
    // pixel up: a pixel the grid reaches is all sand, one it does not is black.
    const uint8_t full = 0x01;
    const Picture reference = draw_grid(std::vector<uint8_t>(4, full), 2, 2, 8, 8);
    const std::vector<uint8_t> colour(reference.at(4, 4), reference.at(4, 4) + 4);
    const int grids[][2] = {{2048, 2048}, {2048, 3}, {3, 2048}, {2048, 1}, {1, 2048}, {1500, 700}};
    const int windows[][2] = {{1, 1}, {4, 4}, {5, 3}, {3, 5}, {64, 64}};
    for (const auto& g : grids) {
        const std::vector<uint8_t> cells((size_t)g[0] * (size_t)g[1], full);
        for (const auto& w : windows) {
            SCOPED_TRACE(testing::Message() << g[0] << " x " << g[1] << " cells into " << w[0] << " x " << w[1]);
            Picture picture = draw_grid(cells, g[0], g[1], w[0], w[1]);
            int sandPixels = 0;
            for (int y = 0; y < w[1]; ++y) {
                for (int x = 0; x < w[0]; ++x) {
                    const uint8_t* p = picture.at(x, y);
                    bool black = p[0] == 0 && p[1] == 0 && p[2] == 0;
                    sandPixels += !black;
                    if (!black) {
                        for (int c = 0; c < 3; ++c) {
                            ASSERT_NEAR(p[c], colour[(size_t)c], 1) << x << ", " << y << " channel " << c;
                        }
                    }
                }
            }
            EXPECT_GT(sandPixels, 0);
        }
    }
}

TEST(Display, FewCellsAreDrawnAsCrispBlocksWithRowZeroOnTop)
{
    // An 8 x 8 grid with sand in the top-left cell and the bottom row, into 64 x 64.
    std::vector<uint8_t> cells(64, 0);
    cells[0] = 1;
    for (int x = 0; x < 8; ++x) {
        cells[7 * 8 + (size_t)x] = 1;
    }
    Picture picture = draw_grid(cells, 8, 8, 64, 64);
    const int empty = luma(picture.at(12, 4));
    for (int y = 0; y < 64; ++y) {
        for (int x = 0; x < 64; ++x) {
            bool sand = cells[(size_t)(y / 8) * 8 + (size_t)(x / 8)] != 0;
            // Each block is one flat colour up to its edges.
            ASSERT_EQ(luma(picture.at(x, y)) > empty + 40, sand) << x << ", " << y;
            ASSERT_EQ(0, memcmp(picture.at(x, y), picture.at(x / 8 * 8, y / 8 * 8), 4)) << x << ", " << y;
        }
    }
}

TEST(Display, KeepsCellsSquareAndTheGridCentred)
{
    struct Case {
        int width;
        int height;
        int left;       // first grid column
        int top;        // first grid row
        int side;
    };
    const Case cases[] = {{120, 60, 30, 0, 60}, {60, 120, 0, 30, 60}, {90, 90, 0, 0, 90}};
    std::vector<uint8_t> full(30 * 30, 1);
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.width << "x" << c.height);
        Picture picture = draw_grid(full, 30, 30, c.width, c.height);
        for (int y = 0; y < c.height; ++y) {
            for (int x = 0; x < c.width; ++x) {
                bool inside = x >= c.left && x < c.left + c.side && y >= c.top && y < c.top + c.side;
                const uint8_t* p = picture.at(x, y);
                bool black = p[0] == 0 && p[1] == 0 && p[2] == 0;
                ASSERT_EQ(black, !inside) << x << ", " << y;
            }
        }
    }
}

TEST(Display, AZeroResolutionDrawsTheClearColourWithoutFailing)
{
    // A minimised window reports a 0 x 0 framebuffer; the shader must not divide by it.
    Picture picture = draw_grid(checkerboard(16, 16), 16, 16, 4, 4, 0, 0);
    for (size_t i = 0; i < picture.rgba.size(); i += 4) {
        EXPECT_EQ(picture.rgba[i] + picture.rgba[i + 1] + picture.rgba[i + 2], 0) << "pixel " << i / 4;
        EXPECT_EQ(picture.rgba[i + 3], 255);
    }
}

// The program's own grid after `steps` steps from a fixed fill, read back; computed once
// per step count for the whole test program.
static const std::vector<uint8_t>& program_grid(int steps)
{
    static std::map<int, std::vector<uint8_t>> grids;
    auto known = grids.find(steps);
    if (known != grids.end()) {
        return known->second;
    }
    // The program's fill (sand at random in the top third), from a seed of the test's own.
    std::vector<uint8_t> fill((size_t)kProgramGrid * kProgramGrid, 0);
    std::minstd_rand random(27);
    for (size_t i = 0; i < (size_t)kProgramGrid * (kProgramGrid / 3); ++i) {
        fill[i] = (uint8_t)(random() & 1);
    }
    SandSim s{};
    EXPECT_TRUE(sand_init(&s, kProgramGrid, kProgramGrid, (build_shader_dir() + "/sand_step.comp").c_str()));
    write_texture(s.tex[0], kProgramGrid, kProgramGrid, fill);
    for (int i = 0; i < steps; ++i) {
        sand_step_gpu(&s);
    }
    std::vector<uint8_t> cells = sand_read_texture(s.tex[0], kProgramGrid, kProgramGrid);
    sand_destroy(&s);
    return grids[steps] = std::move(cells);
}

// The mean of each colour channel over the whole picture.
static std::array<double, 3> mean_colour(const Picture& picture)
{
    std::array<double, 3> sum{};
    for (size_t i = 0; i < picture.rgba.size(); i += 4) {
        for (int c = 0; c < 3; ++c) {
            sum[(size_t)c] += picture.rgba[i + (size_t)c];
        }
    }
    const double pixels = (double)picture.width * picture.height;
    return {sum[0] / pixels, sum[1] / pixels, sum[2] / pixels};
}

TEST(Display, EveryWindowSizeShowsTheGridsMeanColour)
{
    // A 256-pixel square shows each cell in exactly one pixel's box, so its mean colour is
    // the grid's; a smaller window must show the same, down to a single pixel that stands
    // for all four million cells. Fresh (a sharp edge under the fill), falling and settling.
    const int steps[] = {0, 300, 1500};
    const int sizes[] = {1, 2, 3, 4, 5, 8, 15, 16, 17, 31, 64};
    for (int step : steps) {
        const std::vector<uint8_t>& cells = program_grid(step);
        const std::array<double, 3> whole = mean_colour(draw_grid(cells, kProgramGrid, kProgramGrid, 256, 256));
        for (int size : sizes) {
            SCOPED_TRACE(testing::Message() << "after " << step << " steps, " << size << " x " << size);
            const std::array<double, 3> mean = mean_colour(draw_grid(cells, kProgramGrid, kProgramGrid, size, size));
            for (int c = 0; c < 3; ++c) {
                EXPECT_NEAR(mean[(size_t)c], whole[(size_t)c], 2.0) << "channel " << c;
            }
        }
    }
}

// The display shader's box filter without a bound on the cells a pixel reads: every cell
// under the box, however wide, each weighted by the share of it the box covers.
static const char* const kUnboundedBoxShader = R"(#version 430 core
out vec4 o_color;
uniform vec2 u_resolution;
uniform ivec2 u_gridSize;
uniform usampler2D u_state;
const vec3 CLEAR = vec3(0.0);
const vec3 EMPTY = vec3(0.055, 0.060, 0.085);
const vec3 SAND_DARK = vec3(0.72, 0.52, 0.28);
const vec3 SAND_LIGHT = vec3(0.96, 0.82, 0.55);
vec2 cell_at(ivec2 cell)
{
    uint v = texelFetch(u_state, cell, 0).r;
    float sand = float(v & 1u);
    return vec2(sand, sand * float(v >> 4) / 15.0);
}
void main()
{
    vec2 grid = vec2(u_gridSize);
    float side = min(u_resolution.x, u_resolution.y);
    if (side < 1.0 || grid.x < 1.0 || grid.y < 1.0) {
        o_color = vec4(CLEAR, 1.0);
        return;
    }
    float scale = side / max(grid.x, grid.y);
    vec2 origin = 0.5 * (u_resolution - grid * scale);
    vec2 pixel = gl_FragCoord.xy - 0.5;
    vec2 lo = vec2(pixel.x - origin.x, u_resolution.y - origin.y - (pixel.y + 1.0)) / scale;
    vec2 hi = lo + 1.0 / scale;
    if (any(greaterThanEqual(lo, grid)) || any(lessThanEqual(hi, vec2(0.0)))) {
        o_color = vec4(CLEAR, 1.0);
        return;
    }
    vec2 sum = vec2(0.0);
    float area = 0.0;
    if (scale >= 1.0) {
        vec2 centre = clamp(0.5 * (lo + hi), vec2(0.0), grid - 1.0);
        sum = cell_at(ivec2(centre));
        area = 1.0;
    } else {
        float radius = ceil(0.5 / scale);
        vec2 centre = 0.5 * (lo + hi);
        lo = max(min(centre - radius, grid - 2.0 * radius), vec2(0.0));
        hi = min(lo + 2.0 * radius, grid);
        ivec2 first = ivec2(floor(lo));
        ivec2 last = ivec2(ceil(hi)) - 1;
        for (int y = first.y; y <= last.y; ++y) {
            float wy = min(hi.y, float(y + 1)) - max(lo.y, float(y));
            for (int x = first.x; x <= last.x; ++x) {
                float wx = min(hi.x, float(x + 1)) - max(lo.x, float(x));
                sum += cell_at(ivec2(x, y)) * (wx * wy);
                area += wx * wy;
            }
        }
    }
    float share = sum.x / area;
    float shade = share > 0.0 ? sum.y / sum.x : 0.0;
    vec3 sand = mix(SAND_DARK, SAND_LIGHT, shade);
    o_color = vec4(mix(EMPTY, sand, share), 1.0);
}
)";

TEST(Display, WindowsOfOrdinarySizesAreDrawnWithTheWholeBox)
{
    // Down to windows a few dozen pixels wide a pixel's box is narrow enough to be read
    // whole: there the picture is, pixel for pixel, that of the unbounded box.
    struct Case {
        int width;
        int height;
    };
    const Case cases[] = {{800, 800}, {1600, 1600}, {1024, 768}, {768, 1024}, {2100, 2100},
                          {256, 256}, {333, 200}, {100, 100}, {33, 33}, {17, 17}};
    const std::string dir = make_temp_dir();
    const std::string unbounded = dir + "/unbounded.frag";
    write_file(unbounded, kUnboundedBoxShader);
    const std::vector<uint8_t>& cells = program_grid(300);
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.width << " x " << c.height);
        Picture shipped = draw_grid(cells, kProgramGrid, kProgramGrid, c.width, c.height);
        Picture reference = draw_grid(cells, kProgramGrid, kProgramGrid, c.width, c.height, c.width, c.height, unbounded);
        size_t differing = 0;
        for (size_t i = 0; i < shipped.rgba.size(); i += 4) {
            differing += memcmp(&shipped.rgba[i], &reference.rgba[i], 4) != 0;
        }
        EXPECT_EQ(differing, 0u) << "pixels that differ";
    }
    remove_temp_dir(dir);
}

// The value of each `const uint NAME = VALUE;` in a shader file.
static std::map<std::string, unsigned long> shader_constants(const std::string& path)
{
    std::map<std::string, unsigned long> constants;
    const std::string text = read_file(path);
    static const std::regex line(R"(const\s+uint\s+(\w+)\s*=\s*(0x[0-9A-Fa-f]+|[0-9]+)u\s*;)");
    for (auto m = std::sregex_iterator(text.begin(), text.end(), line); m != std::sregex_iterator(); ++m) {
        constants[(*m)[1]] = std::stoul((*m)[2], nullptr, 0);
    }
    return constants;
}

TEST(DisplayShader, NamesTheCellBitsAsTheStepKernelAndTheCpuModelDo)
{
    // GLSL has no include: the display and the step kernel each name the bits themselves.
    const auto display = shader_constants(build_shader_dir() + "/sand_display.frag");
    const auto kernel = shader_constants(build_shader_dir() + "/sand_step.comp");
    const std::pair<const char*, unsigned long> bits[] = {
        {"SAND_BIT", kSandBit}, {"SHADE_SHIFT", kShadeShift}, {"SHADE_MASK", kShadeMask}};
    for (const auto& [name, value] : bits) {
        SCOPED_TRACE(name);
        ASSERT_EQ(display.count(name), 1u) << "the display does not name it";
        ASSERT_EQ(kernel.count(name), 1u) << "the kernel does not name it";
        EXPECT_EQ(display.at(name), value);
        EXPECT_EQ(kernel.at(name), value);
    }
}

TEST(Display, ShowsASandBitAndTheShadeOnlyAndNoCounter)
{
    // One cell value over a whole 2 x 2 grid, drawn into 8 x 8: its colour.
    auto colour_of = [](unsigned value) {
        Picture picture = draw_grid(std::vector<uint8_t>(4, (uint8_t)value), 2, 2, 8, 8);
        return std::vector<uint8_t>(picture.at(4, 4), picture.at(4, 4) + 4);
    };
    const unsigned counters[] = {0x2u, 0x8u, 0xEu};   // bits 1-3, which the step kernel counts in
    struct Case {
        const char* name;
        unsigned value;
    };
    const Case cases[] = {
        {"empty", 0x00u}, {"sand not yet shaded", 0x01u}, {"darkest grain", 0x11u},
        {"mid grain", 0x81u}, {"lightest grain", 0xF1u}, {"a shade on no sand", 0xF0u},
    };
    std::vector<int> lumas;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<uint8_t> plain = colour_of(c.value);
        for (unsigned counter : counters) {
            EXPECT_EQ(colour_of(c.value | counter), plain) << "counter bits " << counter;
        }
        lumas.push_back(luma(plain.data()));
    }
    EXPECT_EQ(lumas[5], lumas[0]) << "a shade without the sand bit is no sand";
    EXPECT_GT(lumas[1], lumas[0] + 40) << "sand shows";
    EXPECT_LT(lumas[1], lumas[2]) << "a grain not yet shaded is the darkest";
    EXPECT_LT(lumas[2], lumas[3]) << "shades from dark to light";
    EXPECT_LT(lumas[3], lumas[4]) << "shades from dark to light";
}

// A display fragment shader that uses exactly the uniforms asked for: the linker drops one
// that the shader declares but never reads, and the pass would then see it absent.
static std::string display_shader_using(bool resolution, bool gridSize, bool state)
{
    std::string text = "#version 430 core\nout vec4 o_color;\n";
    std::string red = "0.0";
    if (resolution) {
        text += "uniform vec2 u_resolution;\n";
        red += " + u_resolution.x";
    }
    if (gridSize) {
        text += "uniform ivec2 u_gridSize;\n";
        red += " + float(u_gridSize.y)";
    }
    if (state) {
        text += "uniform usampler2D u_state;\n";
        red += " + float(texelFetch(u_state, ivec2(0), 0).r)";
    }
    return text + "void main() { o_color = vec4(" + red + ", 0.0, 0.0, 1.0); }\n";
}

TEST(DisplayPass, MakesItsProgramCurrentLooksUpAllThreeUniformsThenSetsThoseItHas)
{
    struct Case {
        const char* name;
        bool resolution;
        bool gridSize;
        bool state;
        bool shipped;       // the program's own shaders/sand_display.frag, else a shader of just these
    };
    const Case cases[] = {
        {"the shipped shader", true, true, true, true},  {"no uniform at all", false, false, false, false},
        {"u_state alone", false, false, true, false},    {"u_resolution and u_gridSize", true, true, false, false},
        {"u_gridSize alone", false, true, false, false}, {"u_resolution and u_state", true, false, true, false},
    };
    const std::string shaders = build_shader_dir();
    const std::string dir = make_temp_dir();
    // A grid and a framebuffer that are not square, and a next-state texture beside the
    // current one, so that a swapped pair or the wrong texture shows in the record.
    SandSim grid{};
    glGenTextures(2, grid.tex);
    for (GLuint texture : grid.tex) {
        glBindTexture(GL_TEXTURE_2D, texture);
        glTexStorage2D(GL_TEXTURE_2D, 1, GL_R8UI, 5, 3);
    }
    glBindTexture(GL_TEXTURE_2D, 0);
    grid.width = 5;
    grid.height = 3;
    FullscreenTriangle triangle;
    fullscreen_triangle_create(&triangle);

    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string fragment = shaders + "/sand_display.frag";
        if (!c.shipped) {
            fragment = dir + "/display.frag";
            write_file(fragment, display_shader_using(c.resolution, c.gridSize, c.state));
        }
        GLuint program = create_program_from_files((shaders + "/fullscreen.vert").c_str(), fragment.c_str());
        const GLint resolution = glGetUniformLocation(program, "u_resolution");
        const GLint gridSize = glGetUniformLocation(program, "u_gridSize");
        const GLint state = glGetUniformLocation(program, "u_state");
        ASSERT_EQ(resolution >= 0, c.resolution);
        ASSERT_EQ(gridSize >= 0, c.gridSize);
        ASSERT_EQ(state >= 0, c.state);
        // As after a frame's steps: another program current, another texture unit active.
        glUseProgram(0);
        glActiveTexture(GL_TEXTURE3);

        gl_spy_start();
        sand_display_draw(program, &grid, &triangle, 120, 60);
        gl_spy_stop();

        const std::string p = std::to_string(program);
        std::vector<std::string> expected = {"glUseProgram(" + p + ")", "glGetUniformLocation(" + p + ", \"u_resolution\")",
                                             "glGetUniformLocation(" + p + ", \"u_gridSize\")",
                                             "glGetUniformLocation(" + p + ", \"u_state\")"};
        if (c.resolution) {
            expected.push_back("glUniform2f(" + std::to_string(resolution) + ", 120.000000, 60.000000)");
        }
        if (c.gridSize) {
            expected.push_back("glUniform2i(" + std::to_string(gridSize) + ", 5, 3)");
        }
        if (c.state) {
            expected.insert(expected.end(), {"glActiveTexture(GL_TEXTURE0)",
                                             "glBindTexture(GL_TEXTURE_2D, " + std::to_string(grid.tex[0]) + ")",
                                             "glUniform1i(" + std::to_string(state) + ", 0)"});
        }
        expected.insert(expected.end(),
                        {"glBindVertexArray(" + std::to_string(triangle.vertexArray) + ")", "glDrawArrays(GL_TRIANGLES, 0, 3)"});
        EXPECT_EQ(g_glCalls, expected);

        glUseProgram(0);
        glDeleteProgram(program);
    }
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, 0);
    fullscreen_triangle_destroy(&triangle);
    glDeleteTextures(2, grid.tex);
    remove_temp_dir(dir);
}
