#version 430 core
// The clock block-read kernel: the block read with its block found from the grid's first
// cell, as the step kernel finds it: the clock cell and the four cells of the cell's 2 x 2
// block loaded, one store, no rule. The fairest ceiling for the step kernel; measured
// with `sand_bench --variant bench/block_read_clock.comp`.
layout(local_size_x = 16, local_size_y = 16, local_size_z = 1) in;
layout(binding = 0, r8ui) uniform readonly uimage2D u_current;
layout(binding = 1, r8ui) uniform writeonly uimage2D u_next;

void main()
{
    ivec2 p = ivec2(gl_GlobalInvocationID.xy);
    uint clock = imageLoad(u_current, ivec2(0)).r;
    int offset = int((clock >> 1) & 1u);
    ivec2 mate = ((p - offset) ^ 1) + offset;
    uint v = imageLoad(u_current, p).r | imageLoad(u_current, ivec2(mate.x, p.y)).r
           | imageLoad(u_current, ivec2(p.x, mate.y)).r | imageLoad(u_current, mate).r;
    imageStore(u_next, p, uvec4(v & 255u, 0u, 0u, 0u));
}
