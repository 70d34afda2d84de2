// sand_steps_picture: a worked example of the rule, drawn from the CPU model. A small grid is
// stepped by sand_model_step and every state is drawn with both block partitions over it (the
// one the next step uses solid, the other dashed), the cells' checkerboard of slide
// directions, and an arrow for every grain the next step moves. Under each state it says what
// the step does, worked out from the grids themselves: falls, slides by direction and cell
// colour, and grains that wait in the lower row of a block.
//
// Each grain is given a shade of its own, so it can be followed from state to state; the run
// fails, and says so, if a grain is ever lost, doubled or moved further than one cell.
//
// Usage: sand_steps_picture OUT.svg     (tools/rule_picture.sh writes docs/sand_steps.svg)
#include "sand_model.h"
#include "svg_file.h"

#include <cmath>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

const int kWidth = 8;
const int kHeight = 8;
const int kSteps = 7;
// The start: a lone grain in a lower row, a column two grains wide, a grain on the floor.
const char* const kStart[kHeight] = {
    "........",
    ".#......",
    "....##..",
    "....##..",
    "....##..",
    "........",
    "........",
    ".......#",
};

struct Point {
    int x = -1;
    int y = -1;
};

// Where each grain (by its shade, 1 to 15) is in a grid; x = -1 where it is not.
bool find_grains(const std::vector<uint8_t>& cells, int grains, std::vector<Point>* where)
{
    where->assign((size_t)grains + 1, Point{});
    int found = 0;
    for (int y = 0; y < kHeight; ++y) {
        for (int x = 0; x < kWidth; ++x) {
            uint8_t v = cells[(size_t)(y * kWidth + x)];
            if (!(v & kSandBit)) {
                continue;
            }
            int shade = v >> kShadeShift;
            if (shade < 1 || shade > grains || (*where)[(size_t)shade].x >= 0) {
                fprintf(stderr, "sand_steps_picture: a grain appeared or was doubled at (%d, %d)\n", x, y);
                return false;
            }
            (*where)[(size_t)shade] = Point{x, y};
            ++found;
        }
    }
    if (found != grains) {
        fprintf(stderr, "sand_steps_picture: %d of %d grains left\n", found, grains);
        return false;
    }
    return true;
}

bool sand_at(const std::vector<uint8_t>& cells, int x, int y)
{
    return x >= 0 && y >= 0 && x < kWidth && y < kHeight && (cells[(size_t)(y * kWidth + x)] & kSandBit);
}

// A grain that stays although the cell below it is free: it sits in the lower row of its block.
bool waits(const std::vector<uint8_t>& before, int offset, Point a)
{
    return ((a.y - offset) & 1) == 1 && a.y + 1 < kHeight && !sand_at(before, a.x, a.y + 1);
}

// What a step did, in words: its falls, its slides by direction and the colour of the cell
// they left, and the grains that could fall but waited because they sat in a lower row.
std::vector<std::string> what_the_step_does(const std::vector<uint8_t>& before, int offset,
                                            const std::vector<Point>& from, const std::vector<Point>& to)
{
    int falls = 0, waited = 0;
    int slides[2][2] = {{0, 0}, {0, 0}};   // [right, left][even, odd]
    for (size_t g = 1; g < from.size(); ++g) {
        Point a = from[g], b = to[g];
        if (b.y == a.y + 1 && b.x == a.x) {
            ++falls;
        } else if (b.y == a.y + 1) {
            ++slides[b.x > a.x ? 0 : 1][(a.x + a.y) & 1];
        } else if (waits(before, offset, a)) {
            ++waited;
        }
    }
    std::vector<std::string> lines;
    char text[128];
    snprintf(text, sizeof text, "blocks from %s cells", offset == 0 ? "even" : "odd");
    lines.push_back(text);
    if (falls) {
        snprintf(text, sizeof text, "%d fall%s", falls, falls == 1 ? "s" : "");
        lines.push_back(text);
    }
    const char* const direction[2] = {"right", "left"};
    const char* const colour[2] = {"light (x + y even)", "dark (x + y odd)"};
    for (int d = 0; d < 2; ++d) {
        for (int c = 0; c < 2; ++c) {
            if (slides[d][c]) {
                snprintf(text, sizeof text, "%d slide%s %s from %s", slides[d][c], slides[d][c] == 1 ? "s" : "",
                         direction[d], colour[c]);
                lines.push_back(text);
            }
        }
    }
    if (waited) {
        snprintf(text, sizeof text, "%d wait%s in a lower row (ringed)", waited, waited == 1 ? "s" : "");
        lines.push_back(text);
    }
    return lines;
}

// --- drawing --------------------------------------------------------------------------------

const int kCell = 22;
const int kFrame = kCell * kWidth;
const char* const kEven = "#2a2d3d";      // empty cells, light and dark squares
const char* const kOdd = "#0e0f16";
const char* const kSandColour = "#d6ab69";
const char* const kArrowColour = "#d03a2a";

void add(std::string* svg, const char* format, ...) __attribute__((format(printf, 2, 3)));
void add(std::string* svg, const char* format, ...)
{
    char text[1024];
    va_list args;
    va_start(args, format);
    vsnprintf(text, sizeof text, format, args);
    va_end(args);
    *svg += text;
}

// Block borders of one partition: lines at every other cell edge, from `offset`.
void draw_partition(std::string* svg, int x0, int y0, int offset, bool used)
{
    const char* style = used ? "stroke='#7fb0ff' stroke-width='2.5'"
                             : "stroke='#9a9a9a' stroke-width='1.2' stroke-dasharray='4 3'";
    for (int i = offset; i <= kWidth; i += 2) {
        add(svg, "<line x1='%d' y1='%d' x2='%d' y2='%d' %s/>\n", x0 + i * kCell, y0, x0 + i * kCell,
            y0 + kFrame, style);
    }
    for (int i = offset; i <= kHeight; i += 2) {
        add(svg, "<line x1='%d' y1='%d' x2='%d' y2='%d' %s/>\n", x0, y0 + i * kCell, x0 + kFrame,
            y0 + i * kCell, style);
    }
}

void draw_arrow(std::string* svg, int x0, int y0, Point a, Point b)
{
    double ax = x0 + (a.x + 0.5) * kCell, ay = y0 + (a.y + 0.5) * kCell;
    double bx = x0 + (b.x + 0.5) * kCell, by = y0 + (b.y + 0.5) * kCell;
    double dx = bx - ax, dy = by - ay;
    double len = std::sqrt(dx * dx + dy * dy);
    dx /= len;
    dy /= len;
    double hx = bx - 6 * dx, hy = by - 6 * dy;
    add(svg,
        "<line x1='%.1f' y1='%.1f' x2='%.1f' y2='%.1f' stroke='%s' stroke-width='2.5'/>\n"
        "<polygon points='%.1f,%.1f %.1f,%.1f %.1f,%.1f' fill='%s'/>\n",
        ax, ay, hx, hy, kArrowColour, bx, by, hx - 4.5 * dy, hy + 4.5 * dx, hx + 4.5 * dy, hy - 4.5 * dx,
        kArrowColour);
}

void draw_frame(std::string* svg, int x0, int y0, const std::vector<uint8_t>& cells, int offset)
{
    for (int y = 0; y < kHeight; ++y) {
        for (int x = 0; x < kWidth; ++x) {
            const char* fill = sand_at(cells, x, y) ? kSandColour : ((x + y) & 1) ? kOdd : kEven;
            add(svg, "<rect x='%d' y='%d' width='%d' height='%d' fill='%s'/>\n", x0 + x * kCell, y0 + y * kCell,
                kCell, kCell, fill);
        }
    }
    draw_partition(svg, x0, y0, 1 - offset, false);
    draw_partition(svg, x0, y0, offset, true);
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        fprintf(stderr, "usage: sand_steps_picture OUT.svg\n");
        return 2;
    }

    // The start, every grain a shade of its own; counter 0, so the first step's blocks start
    // at even cells.
    std::vector<uint8_t> cells((size_t)(kWidth * kHeight), 0);
    int grains = 0;
    for (int y = 0; y < kHeight; ++y) {
        for (int x = 0; x < kWidth; ++x) {
            if (kStart[y][x] == '#') {
                ++grains;
                cells[(size_t)(y * kWidth + x)] = (uint8_t)(kSandBit | grains << kShadeShift);
            }
        }
    }
    if (grains > 15) {
        fprintf(stderr, "sand_steps_picture: more grains than shades\n");
        return 1;
    }

    std::vector<std::vector<uint8_t>> states = {cells};
    std::vector<std::vector<Point>> where(1);
    if (!find_grains(cells, grains, &where[0])) {
        return 1;
    }
    for (int i = 0; i < kSteps; ++i) {
        std::vector<uint8_t> next(cells.size());
        sand_model_step(cells.data(), next.data(), kWidth, kHeight);
        cells.swap(next);
        states.push_back(cells);
        where.emplace_back();
        if (!find_grains(cells, grains, &where.back())) {
            return 1;
        }
        for (int g = 1; g <= grains; ++g) {
            Point a = where[(size_t)i][(size_t)g], b = where.back()[(size_t)g];
            if (std::abs(a.x - b.x) > 1 || b.y < a.y || b.y > a.y + 1) {
                fprintf(stderr, "sand_steps_picture: a grain jumped from (%d, %d) to (%d, %d)\n", a.x, a.y, b.x, b.y);
                return 1;
            }
        }
    }

    // --- the picture: the states in rows of four, each with what its step does ----------
    const int margin = 16, gap = 40, perRow = 4, lineHeight = 15, captionLines = 5;
    const int titleHeight = 76;
    int width = 2 * margin + perRow * kFrame + (perRow - 1) * gap;
    std::string body;
    const char* const title[] = {
        "Stepped by the CPU model. Solid blue: the blocks the next step uses; dashed: the other partition.",
        "Red arrows: the next step's moves; a ring: a grain that waits in the lower row of its block.",
        "Light cells have x + y even, dark ones odd: a grain slides right only from a light cell, left only from a dark one.",
    };
    for (int l = 0; l < 3; ++l) {
        add(&body, "<text x='%d' y='%d' font-size='13'>%s</text>\n", margin, margin + 11 + l * 18, title[l]);
    }
    int rowHeight = kFrame + 22 + captionLines * lineHeight;
    int rows = ((int)states.size() + perRow - 1) / perRow;
    for (size_t i = 0; i < states.size(); ++i) {
        int x0 = margin + (int)(i % perRow) * (kFrame + gap);
        int y0 = margin + titleHeight + (int)(i / perRow) * (rowHeight + 10);
        int offset = (int)((states[i][0] >> kCounterShift) & 1);
        add(&body, "<text x='%d' y='%d' font-size='13' font-weight='bold'>%s</text>\n", x0, y0 - 6,
            i == 0 ? "start" : ("after step " + std::to_string(i)).c_str());
        draw_frame(&body, x0, y0, states[i], offset);
        if (i + 1 == states.size()) {
            add(&body, "<text x='%d' y='%d' font-size='12'>next: blocks from %s cells</text>\n", x0,
                y0 + kFrame + 16, offset == 0 ? "even" : "odd");
            continue;
        }
        for (int g = 1; g <= grains; ++g) {
            Point a = where[i][(size_t)g], b = where[i + 1][(size_t)g];
            if (a.x != b.x || a.y != b.y) {
                draw_arrow(&body, x0, y0, a, b);
            } else if (waits(states[i], offset, a)) {
                add(&body, "<circle cx='%.1f' cy='%.1f' r='%.1f' fill='none' stroke='%s' stroke-width='2'/>\n",
                    x0 + (a.x + 0.5) * kCell, y0 + (a.y + 0.5) * kCell, kCell * 0.36, kArrowColour);
            }
        }
        std::vector<std::string> lines = what_the_step_does(states[i], offset, where[i], where[i + 1]);
        for (size_t l = 0; l < lines.size(); ++l) {
            add(&body, "<text x='%d' y='%d' font-size='12'>%s%s</text>\n", x0, y0 + kFrame + 16 + (int)l * lineHeight,
                l == 0 ? "step " : "", l == 0 ? (std::to_string(i + 1) + ": " + lines[l]).c_str() : lines[l].c_str());
        }
    }
    int height = margin + titleHeight + rows * (rowHeight + 10) - 10 + margin;

    return svg_write_file("sand_steps_picture", argv[1], width, height, body) ? 0 : 1;
}
