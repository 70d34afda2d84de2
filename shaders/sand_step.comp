#version 430 core
// One falling-sand step: a 2 x 2 block rule (Margolus neighbourhood). The grid is cut into
// 2 x 2 blocks whose origin shifts by one cell on every other step, so grains cross block
// borders. Inside a block a grain falls one row (towards larger y, down the screen) when
// the cell below is free, else slides diagonally down when the slide is allowed and both
// cells on the way are free, else stays. Moves only swap cells within a block, so sand is
// never lost or created, and each invocation computes its own cell from the current state
// alone: no races, the same result on every run. The CPU model
// (falling_sand/sand_model.cpp) is the same rule, written the same way.
//
// The grid's border is a wall: nothing leaves it and nothing comes in.

layout(local_size_x = 16, local_size_y = 16, local_size_z = 1) in;
layout(binding = 0, r8ui) uniform readonly uimage2D u_current;
layout(binding = 1, r8ui) uniform writeonly uimage2D u_next;
// The grid's size, which the host sets before every step and gives the display too: the
// walls take it from here alone, so the kernel and the picture agree on where they are.
uniform ivec2 u_gridSize;

// Cell bits, the same as the CPU model's.
const uint SAND_BIT = 0x01u;        // bit 0: sand
const uint COUNTER_SHIFT = 1u;      // bits 1-3: step counter, the same in every cell
const uint COUNTER_MASK = 0x07u;
const uint SHADE_SHIFT = 4u;        // bits 4-7: grain shade, 1 to 15 once given, 0 = none yet
const uint SHADE_MASK = 0x0Fu;

bool is_sand(uint cell)
{
    return (cell & SAND_BIT) != 0u;
}

uint cell_at(ivec2 p)
{
    // GL returns 0, a free cell, for a load outside the image; the walls below keep grains
    // from moving there.
    return imageLoad(u_current, p).r;
}

void main()
{
    // Invocations past the grid's edge (the last groups overhang it) run on: GL drops image
    // stores outside the image, so they write nothing.
    ivec2 p = ivec2(gl_GlobalInvocationID.xy);

    // The step counter, from the grid's first cell. Every cell carries the same counter, so
    // one cell can serve as the clock of the whole step: the block's cells can be fetched
    // without waiting for this cell's own value, and one clock for all keeps every block
    // whole even on a grid whose cells' counters disagree.
    uint clock = cell_at(ivec2(0));
    uint counter = (clock >> COUNTER_SHIFT) & COUNTER_MASK;
    int offset = int(counter & 1u);    // blocks start at even cells, or one cell further on
    uint visit = counter >> 1;         // which of the block's four visits at this offset

    // Which block the cell is in and where in it: (0, 0) its top left, (1, 1) its bottom right.
    ivec2 inBlock = (p - offset) & 1;
    ivec2 origin = p - inBlock;
    bool upperRow = inBlock.y == 0;
    ivec2 other = origin + 1 - inBlock;   // the block's other column and other row

    // The block: this cell, the one in the other row of its column, the one beside it and
    // the one diagonally across.
    uint self = cell_at(p);
    uint vertical = cell_at(ivec2(p.x, other.y));
    uint side = cell_at(ivec2(other.x, p.y));
    uint diagonal = cell_at(other);
    bool sand = is_sand(self);
    bool verticalSand = is_sand(vertical);
    bool sideSand = is_sand(side);
    bool diagonalSand = is_sand(diagonal);

    // The block's dice: an integer hash of its origin, the same on the CPU. A block lets
    // grains slide in three of its four visits at this offset, in an order that varies from
    // block to block, so slopes give way unevenly like real sand; it never refuses two visits
    // running, so a slide still possible then happens two steps later. The dice decide only
    // when, not which way: a grain in the upper row slides towards the block's other column,
    // and with the shifting blocks that is right where x + y is even and left where it is odd.
    uint h = uint(origin.x) * 0x9e3779b1u ^ uint(origin.y) * 0x85ebca77u;
    h ^= h >> 15;
    bool slideAllowed = (((h >> 8) + visit) & 3u) != 0u;

    // Walls: a move needs the block's other row inside the grid, a slide its other column too.
    bool otherRowInside = uint(other.y) < uint(u_gridSize.y);
    bool otherColumnInside = uint(other.x) < uint(u_gridSize.x);
    bool canFall = otherRowInside;
    bool canSlide = otherRowInside && otherColumnInside && slideAllowed;

    // A move swaps a grain in the block's upper row with a free cell in its lower row, and both
    // cells see it from the same block: the upper one gives its grain, the lower one takes it,
    // and each takes the other's value. So a cell takes part only when it holds what its row
    // brings to a move: a grain in the upper row, a free cell in the lower. The rule below is
    // then one for both rows, which costs the driver less than a rule for each.
    bool ready = upperRow ? sand : !sand;
    // A fall: the other cell of the column is the other kind, a free cell below the grain or
    // a grain above the free cell; the two swap.
    bool falls = canFall && ready && verticalSand != sand;
    // Else a slide: this cell's column all of its kind and the other column all of the other,
    // a grain resting on a grain beside two free cells or, seen from the lower row, a free
    // cell under a free cell beside a grain resting on a grain. The cell swaps with the one
    // diagonally across.
    bool slides = canSlide && ready && verticalSand == sand && sideSand != sand && diagonalSand != sand;
    uint next = falls ? vertical : (slides ? diagonal : self);   // else the cell stays as it is

    // A grain keeps its shade as it moves; a grain without one takes one from the block's
    // hash, the byte for this corner: 1 to 15. Every cell carries the next counter.
    uint shade = (next >> SHADE_SHIFT) & SHADE_MASK;
    uint hashByte = (h >> (8u * uint(inBlock.x + 2 * inBlock.y))) & 0xFFu;
    shade = shade == 0u ? 1u + hashByte * 15u / 256u : shade;
    // The clock's counter plus one, counted in its own bits.
    uint nextCounter = (clock + (1u << COUNTER_SHIFT)) & (COUNTER_MASK << COUNTER_SHIFT);
    uint value = is_sand(next) ? (shade << SHADE_SHIFT) | nextCounter | SAND_BIT : nextCounter;
    // An r8ui store clamps to 255; the mask shows the compiler the value is a byte already,
    // so it drops the clamp.
    imageStore(u_next, p, uvec4(value & 0xFFu, 0u, 0u, 0u));
}
