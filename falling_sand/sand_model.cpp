// CPU reference of the step rule (see sand_model.h); mirrors shaders/sand_step.comp line
// by line, so read the two side by side.
#include "sand_model.h"

static const uint32_t kWall = 0x100;

static uint32_t hash3(uint32_t x, uint32_t y, uint32_t z)
{
    uint32_t h = (x * 0x8da6b343u) ^ (y * 0xd8163841u) ^ (z * 0xcb1ab31fu);
    h ^= h >> 16;
    h *= 0x7feb352du;
    h ^= h >> 15;
    return h;
}

static bool is_sand(uint32_t v) { return (v & kSandBit) != 0; }
static bool is_free(uint32_t v) { return (v & (kSandBit | kWall)) == 0; }

void sand_model_step(const uint8_t* current, uint8_t* next, int width, int height)
{
    auto cellAt = [&](int x, int y) -> uint32_t {
        if (x < 0 || y < 0 || x >= width || y >= height) {
            return kWall;
        }
        return current[(size_t)y * (size_t)width + (size_t)x];
    };

    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            uint32_t self = cellAt(x, y);
            uint32_t counter = (self >> kCounterShift) & kCounterMask;
            int offset = (int)(counter & 1u);

            int ox = ((x - offset) & ~1) + offset;
            int oy = ((y - offset) & ~1) + offset;
            int cx = x - ox;
            int cy = y - oy;
            uint32_t a = cellAt(ox, oy);
            uint32_t b = cellAt(ox + 1, oy);
            uint32_t c = cellAt(ox, oy + 1);
            uint32_t d = cellAt(ox + 1, oy + 1);

            bool slideAllowed = (((hash3((uint32_t)(ox + 1), (uint32_t)(oy + 1), 0u) >> 8) + (counter >> 1)) & 3u) != 0;
            bool aFalls = is_sand(a) && is_free(c);
            bool bFalls = is_sand(b) && is_free(d);
            bool aSlides = slideAllowed && is_sand(a) && !is_free(c) && is_free(d) && !is_sand(b);
            bool bSlides = slideAllowed && is_sand(b) && !is_free(d) && is_free(c) && !is_sand(a);

            uint32_t value;
            if (cx == 0 && cy == 0) {
                value = (aFalls || aSlides) ? 0u : a;
            } else if (cx == 1 && cy == 0) {
                value = (bFalls || bSlides) ? 0u : b;
            } else if (cx == 0) {
                value = aFalls ? a : (bSlides ? b : c);
            } else {
                value = bFalls ? b : (aSlides ? a : d);
            }

            uint32_t shade = is_sand(value) ? (value >> kShadeShift) : 0u;
            if (is_sand(value) && shade == 0) {
                shade = 1u + hash3((uint32_t)x, (uint32_t)y, 7u) % 15u;
            }
            next[(size_t)y * (size_t)width + (size_t)x] =
                (uint8_t)((value & kSandBit) | (((counter + 1u) & kCounterMask) << kCounterShift) | (shade << kShadeShift));
        }
    }
}

size_t sand_model_count(const uint8_t* cells, size_t count)
{
    size_t sand = 0;
    for (size_t i = 0; i < count; ++i) {
        sand += cells[i] & kSandBit;
    }
    return sand;
}
