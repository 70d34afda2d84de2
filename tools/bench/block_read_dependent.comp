#version 430 core
// The dependent block-read kernel: the block-read kernel's four loads and one store, but the
// block is found from the cell's own counter (bits 1-3, whose lowest bit is the block
// offset; no step number is passed), so the three other loads wait for the first. The
// ceiling for a rule that reads its 2 x 2 block that way.
layout(local_size_x = 16, local_size_y = 16, local_size_z = 1) in;
layout(binding = 0, r8ui) uniform readonly uimage2D u_current;
layout(binding = 1, r8ui) uniform writeonly uimage2D u_next;
uniform ivec2 u_gridSize;

void main()
{
    ivec2 p = ivec2(gl_GlobalInvocationID.xy);
    uint self = imageLoad(u_current, p).r;
    int offset = int((self >> 1) & 1u);
    // The block mates' column and row: the other cell of this cell's pair in each direction.
    ivec2 mate = ((p - offset) ^ 1) + offset;
    uint v = self | imageLoad(u_current, ivec2(mate.x, p.y)).r | imageLoad(u_current, ivec2(p.x, mate.y)).r
           | imageLoad(u_current, mate).r;
    imageStore(u_next, p, uvec4(v & 255u, 0u, 0u, 0u));
}
