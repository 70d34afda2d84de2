// sand_rule_picture: a picture of the block rule, drawn from the CPU model itself. Every
// 2 x 2 block with sand is put at one place, its top left cell at (2, 2), and stepped by
// sand_model_step on each of its four visits there: the even counter values, on which blocks
// start at even cells, each a face of the block's slide dice. (On the odd ones the block is
// not a block: its cells belong to four others.) The picture shows what the block becomes,
// numbered as block automata number their states (1 top left, 2 top right, 4 bottom left,
// 8 bottom right), with how many of the four visits give each result. So the picture cannot
// drift from the rule: change the rule and the picture changes with it.
//
// Each grain gets a shade of its own, so its path can be followed through the step. The run
// fails, and says so, if a step ever loses a grain, makes one, or moves one out of its block:
// the rule only permutes the cells of a block.
//
// Usage: sand_rule_picture OUT.svg     (tools/rule_picture.sh writes docs/sand_rule.svg)
#include "sand_model.h"
#include "svg_file.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace {

// A block's cells, in the order of a state's bits: bit k set = cell k holds a grain.
const int kCellX[4] = {0, 1, 0, 1};
const int kCellY[4] = {0, 0, 1, 1};    // row 0 on top, as the program draws it
const char* const kCellName[4] = {"top left", "top right", "bottom left", "bottom right"};
const int kVisits = 4;                  // the block's visits: counter values 0, 2, 4 and 6
const int kGrid = 4;                    // a grid that holds each block away from the walls

// What one block state becomes at one counter value: the new state and, for each cell of
// the old block, the cell its grain went to (-1: no grain there).
struct Outcome {
    int state = 0;
    int to[4] = {-1, -1, -1, -1};
    int steps = 0;                      // how many of the visits give it
    bool operator==(const Outcome& o) const
    {
        return state == o.state && to[0] == o.to[0] && to[1] == o.to[1] && to[2] == o.to[2] && to[3] == o.to[3];
    }
};

std::string state_name(int state)
{
    std::string name;
    for (int k = 0; k < 4; ++k) {
        if (state & (1 << k)) {
            name += name.empty() ? kCellName[k] : std::string(" + ") + kCellName[k];
        }
    }
    return name;
}

// Steps `state` at one counter value with sand_model_step and follows each grain by its
// shade. Returns false, with a message, if the result is not a permutation of the block.
bool step_block(int state, int counter, Outcome* out)
{
    // The block's origin: an even cell, where blocks start on even counter values.
    const int ox = 2;
    const int oy = 2;
    std::vector<uint8_t> cells(kGrid * kGrid, (uint8_t)(counter << kCounterShift));
    for (int k = 0; k < 4; ++k) {
        if (state & (1 << k)) {
            cells[(size_t)((oy + kCellY[k]) * kGrid + ox + kCellX[k])] |= (uint8_t)(kSandBit | (k + 1) << kShadeShift);
        }
    }
    std::vector<uint8_t> next(cells.size());
    sand_model_step(cells.data(), next.data(), kGrid, kGrid);

    for (int y = 0; y < kGrid; ++y) {
        for (int x = 0; x < kGrid; ++x) {
            uint8_t v = next[(size_t)(y * kGrid + x)];
            if (!(v & kSandBit)) {
                continue;
            }
            int grain = (v >> kShadeShift) - 1;
            int cell = -1;
            for (int k = 0; k < 4; ++k) {
                if (x == ox + kCellX[k] && y == oy + kCellY[k]) {
                    cell = k;
                }
            }
            const char* fault = nullptr;
            if (cell < 0) {
                fault = "a grain left its block";
            } else if (grain < 0 || grain > 3 || !(state & (1 << grain))) {
                fault = "a grain appeared that was not in the block";
            } else if (out->to[grain] >= 0) {
                fault = "one grain became two";
            }
            if (fault) {
                fprintf(stderr, "sand_rule_picture: block with sand at %s, counter %d: %s\n",
                        state_name(state).c_str(), counter, fault);
                return false;
            }
            out->to[grain] = cell;
            out->state |= 1 << cell;
        }
    }
    for (int k = 0; k < 4; ++k) {
        if ((state & (1 << k)) && out->to[k] < 0) {
            fprintf(stderr, "sand_rule_picture: block with sand at %s, counter %d: the grain at %s was lost\n",
                    state_name(state).c_str(), counter, kCellName[k]);
            return false;
        }
    }
    return true;
}

// --- drawing --------------------------------------------------------------------------------

const int kCell = 26;                   // pixels a cell
const int kBlock = 2 * kCell;
const int kNumber = 16;                 // room for a block's number under it
const char* const kEmptyColour = "#0e0f16";     // the display's empty and sand colours
const char* const kSandColour = "#d6ab69";
const char* const kArrowColour = "#d03a2a";

void draw_block(std::string* svg, int x, int y, int state)
{
    char text[256];
    for (int k = 0; k < 4; ++k) {
        snprintf(text, sizeof text, "<rect x='%d' y='%d' width='%d' height='%d' fill='%s' stroke='#6b6f80'/>\n",
                 x + kCellX[k] * kCell, y + kCellY[k] * kCell, kCell, kCell,
                 state & (1 << k) ? kSandColour : kEmptyColour);
        *svg += text;
    }
}

// The moves of an outcome drawn over its block: a line from each moved grain's old cell to
// its new one, with a head.
void draw_moves(std::string* svg, int x, int y, const Outcome& o)
{
    char text[512];
    for (int k = 0; k < 4; ++k) {
        if (o.to[k] < 0 || o.to[k] == k) {
            continue;
        }
        double x0 = x + (kCellX[k] + 0.5) * kCell, y0 = y + (kCellY[k] + 0.5) * kCell;
        double x1 = x + (kCellX[o.to[k]] + 0.5) * kCell, y1 = y + (kCellY[o.to[k]] + 0.5) * kCell;
        double dx = x1 - x0, dy = y1 - y0;
        double len = std::sqrt(dx * dx + dy * dy);
        dx /= len;
        dy /= len;
        double hx = x1 - 7 * dx, hy = y1 - 7 * dy;    // the head's base
        snprintf(text, sizeof text,
                 "<line x1='%.1f' y1='%.1f' x2='%.1f' y2='%.1f' stroke='%s' stroke-width='2.5'/>\n"
                 "<polygon points='%.1f,%.1f %.1f,%.1f %.1f,%.1f' fill='%s'/>\n",
                 x0, y0, hx, hy, kArrowColour, x1, y1, hx - 5 * dy, hy + 5 * dx, hx + 5 * dy, hy - 5 * dx,
                 kArrowColour);
        *svg += text;
    }
}

// The arrow from a block to one of its results, from (x0, y0) to (x1, y1), pointing right.
void draw_step_arrow(std::string* svg, int x0, int y0, int x1, int y1)
{
    char text[512];
    snprintf(text, sizeof text,
             "<path d='M %d %d L %d %d' stroke='#333' stroke-width='1.5' fill='none'/>\n"
             "<polygon points='%d,%d %d,%d %d,%d' fill='#333'/>\n",
             x0 + 5, y0, x1 - 9, y1, x1 - 3, y1, x1 - 10, y1 - 4, x1 - 10, y1 + 4);
    *svg += text;
}

void draw_text(std::string* svg, double x, double y, const char* anchor, int size, const std::string& s)
{
    char text[512];
    snprintf(text, sizeof text, "<text x='%.1f' y='%.1f' text-anchor='%s' font-size='%d'>%s</text>\n", x, y,
             anchor, size, s.c_str());
    *svg += text;
}

// "falls", "slides", "rests": what the grains of an outcome did. A grain that stays in its
// column fell; one that changed column slid.
std::string what_happens(const Outcome& o)
{
    bool fall = false, slide = false;
    for (int k = 0; k < 4; ++k) {
        if (o.to[k] >= 0 && o.to[k] != k) {
            (kCellX[o.to[k]] == kCellX[k] ? fall : slide) = true;
        }
    }
    return fall && slide ? "falls and slides" : fall ? "falls" : slide ? "slides" : "rests";
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        fprintf(stderr, "usage: sand_rule_picture OUT.svg\n");
        return 2;
    }

    // --- every block with sand, at every counter value ----------------------------------
    std::vector<std::vector<Outcome>> outcomes(16);
    for (int state = 1; state < 16; ++state) {
        for (int visit = 0; visit < kVisits; ++visit) {
            Outcome o;
            if (!step_block(state, 2 * visit, &o)) {
                return 1;
            }
            bool seen = false;
            for (Outcome& known : outcomes[(size_t)state]) {
                if (known == o) {
                    ++known.steps;
                    seen = true;
                }
            }
            if (!seen) {
                o.steps = 1;
                outcomes[(size_t)state].push_back(o);
            }
        }
    }

    // --- the picture: one row for each kind of result -----------------------------------
    // Blocks whose result the dice decide get a row of their own; the others are sorted by
    // whether their grains move. A block that rests is drawn once, without an arrow.
    struct Row {
        std::string title;
        std::vector<int> states;
    };
    std::vector<Row> rows = {{"A grain falls into the empty cell below it", {}},
                             {"A grain resting on another slides down past an empty cell when the dice allow", {}},
                             {"Nothing can move: the block rests", {}}};
    for (int state = 1; state < 16; ++state) {
        std::vector<Outcome>& o = outcomes[(size_t)state];
        std::sort(o.begin(), o.end(), [](const Outcome& a, const Outcome& b) { return a.steps > b.steps; });
        std::string what = o.size() > 1 ? "dice" : what_happens(o[0]);
        size_t row = what == "falls" ? 0 : what == "rests" ? 2 : 1;
        rows[row].states.push_back(state);
    }

    const int margin = 16, gap = 36, arrow = 34, title = 28, rowGap = 26, width = 820;
    std::string body;
    int y = margin;
    for (const Row& row : rows) {
        if (row.states.empty()) {
            continue;
        }
        draw_text(&body, margin, y + 15, "start", 15, row.title);
        y += title;
        int x = margin;
        int rowHeight = 0;
        for (int state : row.states) {
            const std::vector<Outcome>& list = outcomes[(size_t)state];
            bool rests = list.size() == 1 && what_happens(list[0]) == "rests";
            bool labelled = list.size() > 1;
            int itemWidth = rests ? kBlock : kBlock + arrow + kBlock + (labelled ? 150 : 0);
            int itemHeight = (int)list.size() * (kBlock + kNumber) + ((int)list.size() - 1) * 12;
            if (x + itemWidth > width - margin) {
                x = margin;
                y += rowHeight + 16;
                rowHeight = 0;
            }
            // The block before the step, level with its first result.
            draw_block(&body, x, y, state);
            draw_text(&body, x + kBlock / 2.0, y + kBlock + 14, "middle", 12, std::to_string(state));
            for (size_t i = 0; i < list.size() && !rests; ++i) {
                const Outcome& o = list[i];
                int ax = x + kBlock;
                int by = y + (int)i * (kBlock + kNumber + 12);
                draw_step_arrow(&body, ax, y + kBlock / 2, ax + arrow, by + kBlock / 2);
                int bx = ax + arrow;
                draw_block(&body, bx, by, o.state);
                draw_text(&body, bx + kBlock / 2.0, by + kBlock + 14, "middle", 12, std::to_string(o.state));
                draw_moves(&body, bx, by, o);
                if (labelled) {
                    std::string label = what_happens(o) + " on " + std::to_string(o.steps) + " of its " +
                                        std::to_string(kVisits) + " visits";
                    draw_text(&body, bx + kBlock + 10, by + kBlock / 2.0 + 5, "start", 13, label);
                }
            }
            rowHeight = std::max(rowHeight, itemHeight);
            x += itemWidth + gap;
        }
        y += rowHeight + rowGap;
    }
    int height = y - rowGap + margin;

    // --- the file -----------------------------------------------------------------------
    return svg_write_file("sand_rule_picture", argv[1], width, height, body) ? 0 : 1;
}
