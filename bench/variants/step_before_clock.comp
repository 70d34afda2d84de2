#version 430 core
// VARIANT (bench/variants): the kernel before (selects, walls tested where a grain could leave)
// with one change, the counter read from the grid's first cell instead of the cell's own, so
// the three other loads do not wait for this cell's value.
// One falling-sand step: a 2 x 2 block rule (Margolus neighbourhood). The grid is cut into
// 2 x 2 blocks whose origin shifts by one cell on every other step, so grains cross block
// borders. Inside a block a grain falls one row (towards larger y, down the screen) when
// the cell below is empty, else slides diagonally down when that cell and the one beside
// it are empty. Moves only permute the cells of a block, so sand is never lost or created,
// and each invocation computes its own cell from the current state alone: no races, the
// same result on every run.
//
// Cell bits, shared with the CPU model (falling_sand/sand_model.cpp):
//   bit 0     sand
//   bits 1-3  step counter, the same in every cell; its lowest bit selects the block offset
//   bits 4-7  grain shade, 1 to 15, given to a grain on its first step (0 = none yet)
// The grid's border is a wall: nothing leaves it and nothing comes in.

layout(local_size_x = 16, local_size_y = 16, local_size_z = 1) in;
layout(binding = 0, r8ui) uniform readonly uimage2D u_current;
layout(binding = 1, r8ui) uniform writeonly uimage2D u_next;
uniform ivec2 u_gridSize;

const uint SAND = 1u;

bool is_sand(uint v) { return (v & SAND) != 0u; }

void main()
{
    // Invocations beyond the grid's edge run on: their stores fall outside the image, and
    // GL drops those, so they write nothing. A test here would cost every invocation.
    ivec2 p = ivec2(gl_GlobalInvocationID.xy);

    uint self = imageLoad(u_current, p).r;
    uint counter = (imageLoad(u_current, ivec2(0)).r >> 1) & 7u;   // variant: the clock cell
    int offset = int(counter & 1u);

    // This cell's place in its block, and its three block mates: the one in the other row
    // of its column, the one beside it, and the one diagonally across.
    ivec2 origin = ((p - offset) & ~1) + offset;
    ivec2 corner = p - origin;
    bool upper = corner.y == 0;
    ivec2 across = ivec2(1 - 2 * corner.x, 0);
    ivec2 vertical = ivec2(0, upper ? 1 : -1);
    // Loads outside the image return 0, an empty cell; where that would let a grain leave
    // the grid, the walls are checked below instead.
    uint straight = imageLoad(u_current, p + vertical).r;
    uint diagonal = imageLoad(u_current, p + vertical + across).r;
    uint side = imageLoad(u_current, p + across).r;

    // One cheap integer hash of the block, the same on the CPU. A block lets grains slide in
    // three of the four steps it sees at this offset, in an order that varies from block to
    // block, so slopes give way unevenly like real sand, yet every possible slide happens
    // within eight steps. Both directions share the dice, so neither side is favoured.
    uint h = uint(origin.x) * 0x9e3779b1u ^ uint(origin.y) * 0x85ebca77u;
    h ^= h >> 15;
    bool slideAllowed = (((h >> 8) + (counter >> 1)) & 3u) != 0u;

    // Written as selects rather than branches: a GPU, and Mesa's software rasteriser too,
    // runs both sides of a short branch across its lanes anyway.
    // An upper grain leaves by falling into an empty cell below, or by sliding down past
    // an empty neighbour into the empty cell diagonally below. An empty lower cell takes
    // the grain above it, else the one sliding in from the other column (which only
    // slides when this cell's neighbour blocks its fall).
    bool onFloor = p.y + 1 >= u_gridSize.y;
    bool atWall = uint(p.x + across.x) >= uint(u_gridSize.x);
    bool sandSelf = is_sand(self);
    bool sandStraight = is_sand(straight);
    bool sandDiagonal = is_sand(diagonal);
    bool sandSide = is_sand(side);
    bool leaves = upper && sandSelf && !onFloor &&
                  (!sandStraight || (slideAllowed && !atWall && !sandDiagonal && !sandSide));
    bool takes = !upper && !sandSelf;
    uint next = leaves ? 0u : self;
    next = (takes && sandStraight) ? straight : next;
    next = (takes && !sandStraight && slideAllowed && sandDiagonal && sandSide) ? diagonal : next;

    // A grain keeps its shade as it moves; a new grain takes one from the block's hash.
    uint shade = next >> 4;
    uint newShade = 1u + ((((h >> (8 * (corner.x + 2 * corner.y))) & 255u) * 15u) >> 8);
    shade = shade == 0u ? newShade : shade;
    uint value = (next & SAND) | (((counter + 1u) & 7u) << 1) | ((is_sand(next) ? shade : 0u) << 4);
    imageStore(u_next, p, uvec4(value, 0u, 0u, 0u));
}
