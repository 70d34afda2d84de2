// CPU reference of the step rule (see sand_model.h), written as shaders/sand_step.comp is,
// so read the two side by side.
#include "sand_model.h"

static bool is_sand(uint32_t cell)
{
    return (cell & kSandBit) != 0;
}

void sand_model_step(const uint8_t* current, uint8_t* next, int width, int height)
{
    // Like an image load: cells outside the grid read as free.
    auto cell_at = [&](int x, int y) -> uint32_t {
        if (x < 0 || y < 0 || x >= width || y >= height) {
            return 0;
        }
        return current[(size_t)y * (size_t)width + (size_t)x];
    };

    // The grid's first cell is the clock of the whole step.
    uint32_t clock = cell_at(0, 0);
    uint32_t counter = (clock >> kCounterShift) & kCounterMask;
    int offset = (int)(counter & 1u);
    uint32_t visit = counter >> 1;

    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            // Which block the cell is in and where in it.
            int inBlockX = (x - offset) & 1;
            int inBlockY = (y - offset) & 1;
            int originX = x - inBlockX;
            int originY = y - inBlockY;
            bool upperRow = inBlockY == 0;
            int otherX = originX + 1 - inBlockX;
            int otherY = originY + 1 - inBlockY;

            uint32_t self = cell_at(x, y);
            uint32_t vertical = cell_at(x, otherY);
            uint32_t side = cell_at(otherX, y);
            uint32_t diagonal = cell_at(otherX, otherY);
            bool sand = is_sand(self);
            bool verticalSand = is_sand(vertical);
            bool sideSand = is_sand(side);
            bool diagonalSand = is_sand(diagonal);

            // The block's dice.
            uint32_t h = ((uint32_t)originX * 0x9e3779b1u) ^ ((uint32_t)originY * 0x85ebca77u);
            h ^= h >> 15;
            bool slideAllowed = (((h >> 8) + visit) & 3u) != 0;

            // Walls.
            bool otherRowInside = otherY >= 0 && otherY < height;
            bool otherColumnInside = otherX >= 0 && otherX < width;
            bool canFall = otherRowInside;
            bool canSlide = otherRowInside && otherColumnInside && slideAllowed;

            // The upper cell gives its grain, the lower one takes it: a cell takes part only
            // when it holds what its row brings to a move.
            bool ready = upperRow ? sand : !sand;
            bool falls = canFall && ready && verticalSand != sand;
            bool slides = canSlide && ready && verticalSand == sand && sideSand != sand && diagonalSand != sand;
            uint32_t value = falls ? vertical : (slides ? diagonal : self);

            uint32_t shade = (value >> kShadeShift) & kShadeMask;
            uint32_t hashByte = (h >> (8u * (uint32_t)(inBlockX + 2 * inBlockY))) & 0xFFu;
            shade = shade == 0 ? 1u + hashByte * 15u / 256u : shade;
            uint32_t nextCounter = (clock + (1u << kCounterShift)) & (kCounterMask << kCounterShift);
            next[(size_t)y * (size_t)width + (size_t)x] =
                (uint8_t)(is_sand(value) ? (shade << kShadeShift) | nextCounter | kSandBit : nextCounter);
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
