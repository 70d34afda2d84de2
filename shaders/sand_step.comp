#version 430 core
// One falling-sand step: a 2 x 2 block rule (Margolus neighbourhood). The grid is cut into
// 2 x 2 blocks whose origin shifts by one cell on every other step, so grains cross block
// borders. Inside a block a grain falls one row (towards larger y, down the screen) when
// the cell below is empty, else slides diagonally down when that cell is free. Moves only
// permute the cells of a block, so sand is never lost or created, and each invocation
// computes its own cell from the current state alone: no races, same result every run.
//
// Cell bits, shared with the CPU model (falling_sand/sand_model.cpp):
//   bit 0     sand
//   bits 1-3  step counter, the same in every cell; its lowest bit selects the block offset
//   bits 4-7  grain shade, 1 to 15, given to a grain on its first step (0 = none yet)
// Cells outside the grid are walls: occupied, never moving.

layout(local_size_x = 16, local_size_y = 16, local_size_z = 1) in;
layout(binding = 0, r8ui) uniform readonly uimage2D u_current;
layout(binding = 1, r8ui) uniform writeonly uimage2D u_next;
uniform ivec2 u_gridSize;

const uint SAND = 1u;
const uint WALL = 0x100u;

uint cell_at(ivec2 p)
{
    if (any(lessThan(p, ivec2(0))) || any(greaterThanEqual(p, u_gridSize))) {
        return WALL;
    }
    return imageLoad(u_current, p).r;
}

bool is_sand(uint v) { return (v & SAND) != 0u; }
bool is_free(uint v) { return (v & (SAND | WALL)) == 0u; }

// Integer hash (one round of a murmur-style finaliser): identical on the CPU.
uint hash3(uint x, uint y, uint z)
{
    uint h = x * 0x8da6b343u ^ y * 0xd8163841u ^ z * 0xcb1ab31fu;
    h ^= h >> 16;
    h *= 0x7feb352du;
    h ^= h >> 15;
    return h;
}

void main()
{
    ivec2 p = ivec2(gl_GlobalInvocationID.xy);
    if (any(greaterThanEqual(p, u_gridSize))) {
        return;
    }

    uint self = imageLoad(u_current, p).r;
    uint counter = (self >> 1) & 7u;
    int offset = int(counter & 1u);

    // Block origin and this cell's corner in it: a b on the upper row, c d below.
    ivec2 origin = ((p - offset) & ~1) + offset;
    ivec2 corner = p - origin;
    uint a = cell_at(origin);
    uint b = cell_at(origin + ivec2(1, 0));
    uint c = cell_at(origin + ivec2(0, 1));
    uint d = cell_at(origin + ivec2(1, 1));

    // A block lets grains slide in three of the four steps it sees at this offset, in an
    // order that varies from block to block, so slopes give way unevenly like real sand
    // yet every possible slide happens within eight steps. Both slides share the dice, so
    // neither side is favoured.
    bool slideAllowed = (((hash3(uint(origin.x + 1), uint(origin.y + 1), 0u) >> 8) + (counter >> 1)) & 3u) != 0u;
    bool aFalls = is_sand(a) && is_free(c);
    bool bFalls = is_sand(b) && is_free(d);
    bool aSlides = slideAllowed && is_sand(a) && !is_free(c) && is_free(d) && !is_sand(b);
    bool bSlides = slideAllowed && is_sand(b) && !is_free(d) && is_free(c) && !is_sand(a);

    uint next;
    if (corner == ivec2(0, 0)) {
        next = (aFalls || aSlides) ? 0u : a;
    } else if (corner == ivec2(1, 0)) {
        next = (bFalls || bSlides) ? 0u : b;
    } else if (corner == ivec2(0, 1)) {
        next = aFalls ? a : (bSlides ? b : c);
    } else {
        next = bFalls ? b : (aSlides ? a : d);
    }

    // A grain keeps its shade as it moves; a new grain gets one from where it first is.
    uint shade = is_sand(next) ? (next >> 4) : 0u;
    if (is_sand(next) && shade == 0u) {
        shade = 1u + hash3(uint(p.x), uint(p.y), 7u) % 15u;
    }
    uint value = (next & SAND) | (((counter + 1u) & 7u) << 1) | (shade << 4);
    imageStore(u_next, p, uvec4(value, 0u, 0u, 0u));
}
