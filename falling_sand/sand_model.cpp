// CPU reference of the step rule (see sand_model.h); mirrors shaders/sand_step.comp line
// by line, so read the two side by side.
#include "sand_model.h"

static bool is_sand(uint32_t v) { return (v & kSandBit) != 0; }

void sand_model_step(const uint8_t* current, uint8_t* next, int width, int height)
{
    // Like an image load: cells outside the grid read as empty.
    auto load = [&](int x, int y) -> uint32_t {
        if (x < 0 || y < 0 || x >= width || y >= height) {
            return 0;
        }
        return current[(size_t)y * (size_t)width + (size_t)x];
    };

    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            uint32_t self = load(x, y);
            uint32_t counter = (self >> kCounterShift) & kCounterMask;
            int offset = (int)(counter & 1u);

            int originX = ((x - offset) & ~1) + offset;
            int originY = ((y - offset) & ~1) + offset;
            int cornerX = x - originX;
            int cornerY = y - originY;
            bool upper = cornerY == 0;
            int across = 1 - 2 * cornerX;
            int vertical = upper ? 1 : -1;
            uint32_t straight = load(x, y + vertical);
            uint32_t diagonal = load(x + across, y + vertical);
            uint32_t side = load(x + across, y);

            uint32_t h = ((uint32_t)originX * 0x9e3779b1u) ^ ((uint32_t)originY * 0x85ebca77u);
            h ^= h >> 15;
            bool slideAllowed = (((h >> 8) + (counter >> 1)) & 3u) != 0;

            bool onFloor = y + 1 >= height;
            bool atWall = (uint32_t)(x + across) >= (uint32_t)width;
            bool sandSelf = is_sand(self);
            bool sandStraight = is_sand(straight);
            bool sandDiagonal = is_sand(diagonal);
            bool sandSide = is_sand(side);
            bool leaves = upper && sandSelf && !onFloor &&
                          (!sandStraight || (slideAllowed && !atWall && !sandDiagonal && !sandSide));
            bool takes = !upper && !sandSelf;
            uint32_t value = leaves ? 0u : self;
            value = (takes && sandStraight) ? straight : value;
            value = (takes && !sandStraight && slideAllowed && sandDiagonal && sandSide) ? diagonal : value;

            uint32_t shade = value >> kShadeShift;
            uint32_t newShade = 1u + ((((h >> (8 * (cornerX + 2 * cornerY))) & 255u) * 15u) >> 8);
            shade = shade == 0 ? newShade : shade;
            next[(size_t)y * (size_t)width + (size_t)x] =
                (uint8_t)((value & kSandBit) | (((counter + 1u) & kCounterMask) << kCounterShift) |
                          ((is_sand(value) ? shade : 0u) << kShadeShift));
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
