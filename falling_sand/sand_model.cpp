// CPU reference of the step rule (see sand_model.h); mirrors shaders/sand_step.comp line
// by line, so read the two side by side.
#include "sand_model.h"

// Where a cell takes its next value from, by the sand in its block as a lower cell sees it:
// index = own + 2 * vertical + 4 * diagonal + 8 * side, two bits an entry: 0 keep, 1 the cell
// in the other row, 2 the cell diagonally across (the shader's MOVES).
static constexpr uint32_t kMoves = (1u << 2 * 2) | (1u << 2 * 6) | (1u << 2 * 10) | (1u << 2 * 14) | (2u << 2 * 12);

void sand_model_step(const uint8_t* current, uint8_t* next, int width, int height)
{
    // Like an image load: cells outside the grid read as empty.
    auto load = [&](int x, int y) -> uint32_t {
        if (x < 0 || y < 0 || x >= width || y >= height) {
            return 0;
        }
        return current[(size_t)y * (size_t)width + (size_t)x];
    };

    // The grid's first cell is the clock of the whole step.
    uint32_t clock = load(0, 0);
    int offset = (int)(clock >> 1) & 1;

    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            int qx = x - offset;
            int qy = y - offset;
            int mateX = (qx ^ 1) + offset;
            int mateY = (qy ^ 1) + offset;
            uint32_t self = load(x, y);
            uint32_t vertical = load(x, mateY);
            uint32_t diagonal = load(mateX, mateY);
            uint32_t side = load(mateX, y);

            int cornerX = qx & 1;
            int cornerY = qy & 1;
            uint32_t originX = (uint32_t)(x - cornerX);
            uint32_t originY = (uint32_t)(y - cornerY);
            uint32_t h = (originX * 0x9e3779b1u) ^ (originY * 0x85ebca77u);
            h ^= h >> 15;
            bool slideAllowed = (((h >> 8) + (clock >> 2)) & 3u) != 0;

            bool outsideX = (uint32_t)mateX >= (uint32_t)width;
            bool outsideY = (uint32_t)mateY >= (uint32_t)height;

            uint32_t block = self | (vertical << 8) | (diagonal << 16) | (side << 24);
            uint32_t upper = (uint32_t)cornerY - 1u;
            uint32_t sand = (block ^ upper) & 0x01010101u;
            uint32_t shift = (sand * 0x10204080u) >> 27;
            uint32_t source = (kMoves >> shift) & (outsideY ? 0u : (slideAllowed && !outsideX ? 3u : 1u));
            uint32_t value = block >> (8u * source);

            uint32_t shade = value & 0xF0u;
            uint32_t hashByte = (h >> (((uint32_t)cornerX << 3) | ((uint32_t)cornerY << 4))) & 255u;
            uint32_t newShade = (((hashByte << 4) - hashByte + 256u) >> 4) & 0xF0u;
            shade = shade == 0 ? newShade : shade;
            uint32_t counter = (clock + 2u) & 0x0Eu;
            next[(size_t)y * (size_t)width + (size_t)x] =
                (uint8_t)((value & kSandBit) != 0 ? (shade | counter | kSandBit) : counter);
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
