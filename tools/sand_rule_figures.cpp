// sand_rule_figures: the figures docs/how-the-sand-works.md gives for the rule, worked out
// from the CPU model (sand_model_step, which the tests hold equal to the GPU), so a reader
// can run it and see them: what one step makes of each of the 16 block states, which way
// grains slide from which cells, how long a refused slide waits, and how many grains settled
// piles keep beside a free diagonal.
//
// Usage: sand_rule_figures        (prints to standard output; no GL, no arguments)
#include "sand_model.h"

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace {

struct Grid {
    int width = 0;
    int height = 0;
    std::vector<uint8_t> cells;
};

bool sand_at(const Grid& g, int x, int y)
{
    return x >= 0 && y >= 0 && x < g.width && y < g.height && (g.cells[(size_t)y * g.width + x] & kSandBit) != 0;
}

bool inside(const Grid& g, int x, int y)
{
    return x >= 0 && y >= 0 && x < g.width && y < g.height;
}

void step(Grid* g)
{
    std::vector<uint8_t> next(g->cells.size());
    sand_model_step(g->cells.data(), next.data(), g->width, g->height);
    g->cells.swap(next);
}

// Sand with the given density in rows [top, bottom), from the integer sequence the tests use.
Grid random_fill(int width, int height, int top, int bottom, double density, uint32_t seed)
{
    Grid g{width, height, std::vector<uint8_t>((size_t)width * height, 0)};
    uint32_t state = seed;
    for (int y = top; y < bottom; ++y) {
        for (int x = 0; x < width; ++x) {
            state = state * 1664525u + 1013904223u;
            g.cells[(size_t)y * width + x] = (double)(state >> 8) / (double)(1u << 24) < density;
        }
    }
    return g;
}

// --- the 16 block states ------------------------------------------------------------------
// A block's cells as bits, as block automata are usually numbered: 1 top left, 2 top right,
// 4 bottom left, 8 bottom right.
const int kCellX[4] = {0, 1, 0, 1};
const int kCellY[4] = {0, 0, 1, 1};

// What the block at (2, 2) of a 6 x 6 grid, away from every wall, becomes on one of its
// visits: the counter values 0, 2, 4 and 6, on which blocks start at even cells.
int block_after(int state, int counter)
{
    Grid g{6, 6, std::vector<uint8_t>(36, (uint8_t)(counter << kCounterShift))};
    for (int k = 0; k < 4; ++k) {
        if (state & (1 << k)) {
            g.cells[(size_t)(2 + kCellY[k]) * 6 + 2 + kCellX[k]] |= kSandBit;
        }
    }
    step(&g);
    int after = 0;
    for (int k = 0; k < 4; ++k) {
        after |= sand_at(g, 2 + kCellX[k], 2 + kCellY[k]) ? 1 << k : 0;
    }
    // Sand that left the block would show up here as a lost grain.
    if (sand_model_count(g.cells.data(), g.cells.size()) != (size_t)std::popcount((unsigned)state)) {
        after = -1;
    }
    return after;
}

void print_block_states()
{
    printf("Block states (1 top left, 2 top right, 4 bottom left, 8 bottom right), the block at (2, 2)\n"
           "on its four visits (counter 0, 2, 4, 6):\n");
    for (int state = 0; state < 16; ++state) {
        int results[4];
        for (int visit = 0; visit < 4; ++visit) {
            results[visit] = block_after(state, 2 * visit);
        }
        printf("  %2d ->", state);
        for (int visit = 0; visit < 4; ++visit) {
            printf(" %2d", results[visit]);
        }
        printf("\n");
    }
}

// --- slides -------------------------------------------------------------------------------
// A slide, seen in the grid without knowing the blocks: a cell loses its grain while the cell
// below it keeps one, and a diagonal neighbour below takes a grain of the same shade. Counted
// by direction and by the colour of the cell it left, x + y even or odd.
struct Slides {
    long right[2] = {0, 0};     // [0]: from cells where x + y is even, [1]: odd
    long left[2] = {0, 0};
    long unclear = 0;           // both diagonal cells took a grain of that shade, neither from above
    long refused = 0;           // a block in a slide state whose dice said no
    long refusedStillPossible = 0;  // ... still in that state at its next visit, two steps on
    long thenSlid = 0;              // ... and slid then
};

void count_slides(const Grid& before, const Grid& after, Slides* s)
{
    for (int y = 0; y + 1 < before.height; ++y) {
        for (int x = 0; x < before.width; ++x) {
            if (!sand_at(before, x, y) || sand_at(after, x, y) || !sand_at(before, x, y + 1) ||
                !sand_at(after, x, y + 1)) {
                continue;
            }
            uint8_t shade = before.cells[(size_t)y * before.width + x] >> kShadeShift;
            auto took = [&](int tx) {
                return inside(before, tx, y + 1) && !sand_at(before, tx, y + 1) && sand_at(after, tx, y + 1) &&
                       (after.cells[(size_t)(y + 1) * after.width + tx] >> kShadeShift) == shade;
            };
            // Where both did, the one whose grain can have fallen from the cell above it took
            // that one, and this grain went to the other.
            auto fell_into = [&](int tx) { return sand_at(before, tx, y) && !sand_at(after, tx, y); };
            bool right = took(x + 1);
            bool left = took(x - 1);
            if (right && left && fell_into(x + 1) != fell_into(x - 1)) {
                right = !fell_into(x + 1);
                left = !fell_into(x - 1);
            }
            int colour = (x + y) & 1;
            if (right && left) {
                ++s->unclear;
            } else if (right) {
                ++s->right[colour];
            } else if (left) {
                ++s->left[colour];
            }
        }
    }
}

// The blocks of a step that sit in a slide state (a grain on a grain, the other column free):
// their origins, from the clock cell's counter as the step finds them.
std::vector<size_t> slide_blocks(const Grid& g)
{
    int offset = (g.cells[0] >> kCounterShift) & 1;
    std::vector<size_t> found;
    for (int oy = -offset; oy + 1 < g.height; oy += 2) {
        for (int ox = -offset; ox + 1 < g.width; ox += 2) {
            if (ox < 0 || oy < 0) {
                continue;
            }
            bool a = sand_at(g, ox, oy), b = sand_at(g, ox + 1, oy);
            bool c = sand_at(g, ox, oy + 1), d = sand_at(g, ox + 1, oy + 1);
            if ((a && c && !b && !d) || (b && d && !a && !c)) {
                found.push_back((size_t)oy * g.width + ox);
            }
        }
    }
    return found;
}

bool same_block(const Grid& a, const Grid& b, size_t origin)
{
    size_t w = (size_t)a.width;
    const size_t cells[4] = {origin, origin + 1, origin + w, origin + w + 1};
    for (size_t i : cells) {
        if ((a.cells[i] & kSandBit) != (b.cells[i] & kSandBit)) {
            return false;
        }
    }
    return true;
}

void print_slides(int size, int steps)
{
    Grid g = random_fill(size, size, 0, size / 3, 0.5, 5);
    // Every grain a shade from the start (1 to 15), so that each can be followed from its first
    // step on; shades do not change how grains move.
    uint32_t state = 17;
    for (uint8_t& cell : g.cells) {
        state = state * 1664525u + 1013904223u;
        cell = cell ? (uint8_t)(kSandBit | (1u + (state >> 24) % 15u) << kShadeShift) : cell;
    }
    size_t mass = sand_model_count(g.cells.data(), g.cells.size());
    Slides s;
    // Grids of the last three steps: a refused block is looked at again at its next visit.
    std::vector<Grid> history;
    std::vector<std::vector<size_t>> refusedAt;
    for (int i = 0; i < steps; ++i) {
        Grid before = g;
        std::vector<size_t> candidates = slide_blocks(before);
        step(&g);
        count_slides(before, g, &s);
        std::vector<size_t> refused;
        for (size_t origin : candidates) {
            if (same_block(before, g, origin)) {
                refused.push_back(origin);
            }
        }
        s.refused += (long)refused.size();
        // Blocks refused two steps ago, now back at the same offset.
        if (refusedAt.size() >= 2) {
            const Grid& earlier = history[history.size() - 2];
            for (size_t origin : refusedAt[refusedAt.size() - 2]) {
                if (same_block(earlier, before, origin)) {
                    ++s.refusedStillPossible;
                    s.thenSlid += same_block(before, g, origin) ? 0 : 1;
                }
            }
        }
        history.push_back(before);
        refusedAt.push_back(refused);
        if (history.size() > 2) {
            history.erase(history.begin());
            refusedAt.erase(refusedAt.begin());
        }
    }
    printf("\nSlides on a %d x %d grid, the top third filled at random (half sand), over %d steps:\n", size, size,
           steps);
    printf("  right: %ld from cells with x + y even, %ld from odd\n", s.right[0], s.right[1]);
    printf("  left:  %ld from cells with x + y even, %ld from odd\n", s.left[0], s.left[1]);
    printf("  not told apart (both diagonal cells took a grain of that shade, neither from above): %ld\n", s.unclear);
    printf("  refused by the dice: %ld; still possible at the block's next visit, two steps on: %ld;"
           " slid then: %ld\n",
           s.refused, s.refusedStillPossible, s.thenSlid);
    printf("  grains: %zu before, %zu after\n", mass, sand_model_count(g.cells.data(), g.cells.size()));
}

// --- settled piles --------------------------------------------------------------------------
// Steps until the sand bits stay the same over a whole counter period (8 steps); returns the
// steps taken, or -1 if it still moves after maxSteps.
int settle(Grid* g, int maxSteps)
{
    auto bits = [](const Grid& grid) {
        std::vector<uint8_t> b(grid.cells);
        for (uint8_t& c : b) {
            c &= kSandBit;
        }
        return b;
    };
    std::vector<uint8_t> before = bits(*g);
    for (int done = 0; done < maxSteps; done += 8) {
        for (int i = 0; i < 8; ++i) {
            step(g);
        }
        std::vector<uint8_t> after = bits(*g);
        if (after == before) {
            return done;
        }
        before = after;
    }
    return -1;
}

// Grains resting on a grain with a free diagonal below them and a free cell beside them on
// that side: where a rule that may slide either way would still move them.
void print_free_diagonals(const char* name, Grid g, int maxSteps)
{
    size_t mass = sand_model_count(g.cells.data(), g.cells.size());
    int steps = settle(&g, maxSteps);
    long count = 0, barredSide = 0;
    std::string where;
    for (int y = 0; y + 1 < g.height; ++y) {
        for (int x = 0; x < g.width; ++x) {
            if (!sand_at(g, x, y) || !sand_at(g, x, y + 1)) {
                continue;
            }
            bool freeLeft = inside(g, x - 1, y) && !sand_at(g, x - 1, y) && !sand_at(g, x - 1, y + 1);
            bool freeRight = inside(g, x + 1, y) && !sand_at(g, x + 1, y) && !sand_at(g, x + 1, y + 1);
            if (!freeLeft && !freeRight) {
                continue;
            }
            ++count;
            // The side its cell cannot slide to: left where x + y is even, right where odd.
            bool even = ((x + y) & 1) == 0;
            barredSide += (even ? freeLeft && !freeRight : freeRight && !freeLeft) ? 1 : 0;
            char text[96];
            snprintf(text, sizeof text, " (%d, %d) %s, free %s;", x, y, even ? "even" : "odd",
                     freeLeft ? (freeRight ? "both sides" : "left") : "right");
            where += text;
        }
    }
    printf("  %s: %zu grains, settled after %d steps; beside a free diagonal: %ld, of them on the side"
           " their cell cannot slide to: %ld\n",
           name, mass, steps, count, barredSide);
    if (!where.empty()) {
        where.pop_back();
        printf("   %s\n", where.c_str());
    }
}

}  // namespace

int main(int argc, char**)
{
    if (argc != 1) {
        fprintf(stderr, "usage: sand_rule_figures\n");
        return 2;
    }
    print_block_states();
    print_slides(512, 2000);

    printf("\nSettled piles, and the grains they keep beside a free diagonal:\n");
    Grid pour{101, 80, std::vector<uint8_t>(101 * 80, 0)};
    for (int y = 0; y < 60; ++y) {
        pour.cells[(size_t)y * 101 + 50] = kSandBit;
    }
    print_free_diagonals("a column of 60 grains poured at x = 50 on a 101 x 80 grid", pour, 20000);
    print_free_diagonals("a 160 x 120 grid, the top third filled at random (half sand)",
                         random_fill(160, 120, 0, 40, 0.5, 11), 20000);
    return 0;
}
