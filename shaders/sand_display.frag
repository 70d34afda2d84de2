#version 430 core
// Draws the sand grid into the window: square cells, centred, row 0 at the top. Where a
// pixel covers many cells it shows the share of sand among them (an area-weighted box
// filter), so the picture neither aliases nor shimmers as grains move; where a cell
// covers many pixels it is drawn as a crisp block.
out vec4 o_color;

uniform vec2 u_resolution;
uniform ivec2 u_gridSize;
uniform usampler2D u_state;

const vec3 CLEAR = vec3(0.0);
const vec3 EMPTY = vec3(0.055, 0.060, 0.085);
const vec3 SAND_DARK = vec3(0.72, 0.52, 0.28);
const vec3 SAND_LIGHT = vec3(0.96, 0.82, 0.55);

// Cell bits, named as in the step kernel (shaders/sand_step.comp), which owns the layout.
// Bits 1-3, its step counter, do not show.
const uint SAND_BIT = 0x01u;        // bit 0: sand
const uint SHADE_SHIFT = 4u;        // bits 4-7: grain shade, 1 to 15 once given, 0 = none yet
const uint SHADE_MASK = 0x0Fu;

// The most cells a pixel's box reads whole along each axis. A wider box (a window far
// smaller than the grid) is read at SPREAD_PAIRS pairs of cells along each axis instead, so
// that a tiny window costs a pixel no more than a box this wide: drivers stop or time out
// a shader that runs too long.
const int MAX_TAPS = 128;
const int SPREAD_PAIRS = MAX_TAPS / 2;

// Sand share (x) and mean grain shade (y, 0..1) of one cell.
vec2 cell_at(ivec2 cell)
{
    uint v = texelFetch(u_state, cell, 0).r;
    float sand = float((v & SAND_BIT) != 0u);
    return vec2(sand, sand * float((v >> SHADE_SHIFT) & SHADE_MASK) / float(SHADE_MASK));
}

void main()
{
    vec2 grid = vec2(u_gridSize);
    float side = min(u_resolution.x, u_resolution.y);
    if (side < 1.0 || grid.x < 1.0 || grid.y < 1.0) {
        o_color = vec4(CLEAR, 1.0);     // a minimised window: nothing to draw into
        return;
    }
    // Pixels per cell: the whole grid fits the shorter side, centred along the other.
    float scale = side / max(grid.x, grid.y);
    vec2 origin = 0.5 * (u_resolution - grid * scale);
    // Cell coordinates of the pixel's lower and upper edge, y flipped so row 0 is on top.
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
        // Magnified: the cell under the pixel's centre.
        vec2 centre = clamp(0.5 * (lo + hi), vec2(0.0), grid - 1.0);
        sum = cell_at(ivec2(centre));
        area = 1.0;
    } else {
        // Minified: the cells around the pixel's centre, each weighted by the area of it
        // that the box covers. The box is an even number of cells wide, at least the
        // pixel's footprint: falling grains leave every other row empty, and an even box
        // averages such stripes away instead of beating against the pixel grid.
        float radius = ceil(0.5 / scale);
        vec2 centre = 0.5 * (lo + hi);
        // At the grid's edges the box slides inwards rather than being cut to an odd width.
        lo = max(min(centre - radius, grid - 2.0 * radius), vec2(0.0));
        hi = min(lo + 2.0 * radius, grid);
        ivec2 first = ivec2(floor(lo));
        ivec2 last = ivec2(ceil(hi)) - 1;
        if (all(lessThan(last - first, ivec2(MAX_TAPS)))) {
            for (int y = first.y; y <= last.y; ++y) {
                float wy = min(hi.y, float(y + 1)) - max(lo.y, float(y));
                for (int x = first.x; x <= last.x; ++x) {
                    float wx = min(hi.x, float(x + 1)) - max(lo.x, float(x));
                    sum += cell_at(ivec2(x, y)) * (wx * wy);
                    area += wx * wy;
                }
            }
        } else {
            // Too wide to be read whole: the box is cut into SPREAD_PAIRS equal spans along
            // each axis, and each span is read as the two neighbouring cells at its middle,
            // all of equal weight. A pair, like the even box, holds one row of each parity,
            // so every-other-row stripes still average out instead of showing full or empty.
            // A pair's shared edge is the one nearest its span's middle; on an axis only one
            // cell deep both cells of a pair are that cell.
            vec2 span = (hi - lo) / float(SPREAD_PAIRS);
            ivec2 lastPair = max(last - 1, first);
            for (int j = 0; j < 2 * SPREAD_PAIRS; ++j) {
                int pairY = clamp(int(lo.y + (float(j / 2) + 0.5) * span.y + 0.5) - 1, first.y, lastPair.y);
                int y = min(pairY + (j & 1), last.y);
                for (int i = 0; i < 2 * SPREAD_PAIRS; ++i) {
                    int pairX = clamp(int(lo.x + (float(i / 2) + 0.5) * span.x + 0.5) - 1, first.x, lastPair.x);
                    int x = min(pairX + (i & 1), last.x);
                    sum += cell_at(ivec2(x, y));
                }
            }
            area = float(4 * SPREAD_PAIRS * SPREAD_PAIRS);
        }
    }
    float share = sum.x / area;
    float shade = share > 0.0 ? sum.y / sum.x : 0.0;
    vec3 sand = mix(SAND_DARK, SAND_LIGHT, shade);
    o_color = vec4(mix(EMPTY, sand, share), 1.0);
}
