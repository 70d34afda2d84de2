#version 430 core
// The table kernel: the step rule of shaders/sand_step.comp (which says what the rule is) in
// a denser form, driven by one table, measured beside it as the speed the readable kernel is
// held to (sand_bench --variant bench/sand_step_table.comp). Its results are the step
// kernel's, bit for bit.
//
// Cell bits, the same as the step kernel's:
//   bit 0     sand
//   bits 1-3  step counter, the same in every cell; its lowest bit selects the block offset
//             (the step reads it from the grid's first cell)
//   bits 4-7  grain shade, 1 to 15, given to a grain on its first step (0 = none yet)
// The grid's border is a wall: nothing leaves it and nothing comes in.

layout(local_size_x = 16, local_size_y = 16, local_size_z = 1) in;
layout(binding = 0, r8ui) uniform readonly uimage2D u_current;
layout(binding = 1, r8ui) uniform writeonly uimage2D u_next;
uniform ivec2 u_gridSize;

// Where a cell takes its next value from, by the sand in its block as a lower cell sees it:
// index = own + 2 * vertical + 4 * diagonal + 8 * side (1 for sand), two bits an entry:
// 0 keep its own value, 1 take the cell in the other row, 2 take the cell diagonally across.
//   - an empty cell under a grain takes the grain (index 2, 6, 10, 14);
//   - an empty cell under an empty one takes the diagonal grain when that grain rests on
//     this cell's side neighbour, so cannot fall (index 12);
//   - everything else keeps its value.
const uint MOVES = (1u << 2 * 2) | (1u << 2 * 6) | (1u << 2 * 10) | (1u << 2 * 14) | (2u << 2 * 12);

void main()
{
    // Invocations beyond the grid's edge run on: their stores fall outside the image, and
    // GL drops those, so they write nothing. A test here would cost every invocation.
    ivec2 p = ivec2(gl_GlobalInvocationID.xy);

    // Every cell carries the same counter, so the grid's first cell serves as the clock of
    // the whole step: the block is known without waiting for this cell's own value, and one
    // clock for all keeps every block whole even on a grid whose counters disagree.
    uint clock = imageLoad(u_current, ivec2(0)).r;
    int offset = int(clock >> 1) & 1;

    // The three block mates: the cell in the other row of this column, the one beside this
    // cell, and the one diagonally across.
    ivec2 q = p - offset;
    ivec2 mate = (q ^ 1) + offset;
    uint self = imageLoad(u_current, p).r;
    uint vertical = imageLoad(u_current, ivec2(p.x, mate.y)).r;
    uint diagonal = imageLoad(u_current, mate).r;
    uint side = imageLoad(u_current, ivec2(mate.x, p.y)).r;

    // One cheap integer hash of the block, the same on the CPU. A block lets grains slide in
    // three of the four steps it sees at this offset, in an order that varies from block to
    // block, so slopes give way unevenly like real sand, yet every possible slide happens
    // within eight steps. Both directions share the dice, so neither side is favoured.
    ivec2 corner = q & 1;               // this cell's place in its block
    uvec2 origin = uvec2(p - corner);
    uint h = origin.x * 0x9e3779b1u ^ origin.y * 0x85ebca77u;
    h ^= h >> 15;
    bool slideAllowed = (((h >> 8) + (clock >> 2)) & 3u) != 0u;

    // Walls: whether the block's other column or other row lies outside the grid. The width
    // is the image's own, which the loads above test against already, so this test costs
    // nothing; the height is u_gridSize, which the host sets for every step.
    bool outsideX = uint(mate.x) >= uint(imageSize(u_current).x);
    bool outsideY = uint(mate.y) >= uint(u_gridSize.y);

    // How the cell decides: the sand bits of its block, one in each byte of `block` (own,
    // vertical, diagonal, side), index MOVES, which names the cell whose value it takes.
    // MOVES is written for a lower cell. An upper cell sees its block upside down: its grain
    // falling into the empty cell below is, seen from there, that cell taking the grain. So
    // it flips all four bits and takes the value of the empty cell it swaps with.
    // The entry is masked last: with the other row outside the grid the cell keeps its value
    // (mask 0); with the other column outside, or when the dice say no, the diagonal move is
    // off (mask 1: entry 2 becomes 0) and only the falls remain.
    uint block = self | (vertical << 8) | (diagonal << 16) | (side << 24);
    uint upper = uint(corner.y) - 1u;   // all ones in the block's upper row, else 0
    uint sand = (block ^ upper) & 0x01010101u;
    // One multiply moves bit 0 of byte k to bit 28 + k, so the top five bits are twice the
    // index: the shift that brings the cell's two-bit entry down.
    uint shift = (sand * 0x10204080u) >> 27;
    uint source = (MOVES >> shift) & (outsideY ? 0u : (slideAllowed && !outsideX ? 3u : 1u));
    uint next = block >> (8u * source);

    // A grain keeps its shade as it moves; a new grain takes one from the block's hash, the
    // byte for its corner: 1 + byte * 15 / 256, in bits 4-7. Every cell carries the next
    // counter.
    uint shade = next & 0xF0u;
    uint hashByte = (h >> ((uint(corner.x) << 3) | (uint(corner.y) << 4))) & 255u;
    uint newShade = (((hashByte << 4) - hashByte + 256u) >> 4) & 0xF0u;
    shade = shade == 0u ? newShade : shade;
    uint counter = (clock + 2u) & 0x0Eu;
    uint value = int(next << 31) < 0 ? (shade | counter | 1u) : counter;   // next is sand?
    imageStore(u_next, p, uvec4(value, 0u, 0u, 0u));
}
