#version 430 core
// The block-read kernel: the copy kernel with the step kernel's loads, the four cells of the
// cell's 2 x 2 block (its own among them), combined as cheaply as can be: the ceiling for
// any rule that reads a cell's block.
layout(local_size_x = 16, local_size_y = 16, local_size_z = 1) in;
layout(binding = 0, r8ui) uniform readonly uimage2D u_current;
layout(binding = 1, r8ui) uniform writeonly uimage2D u_next;
uniform ivec2 u_gridSize;

void main()
{
    ivec2 p = ivec2(gl_GlobalInvocationID.xy);
    ivec2 origin = p & ~1;
    uint v = imageLoad(u_current, origin).r | imageLoad(u_current, origin + ivec2(1, 0)).r
           | imageLoad(u_current, origin + ivec2(0, 1)).r | imageLoad(u_current, origin + ivec2(1, 1)).r;
    imageStore(u_next, p, uvec4(v & 255u, 0u, 0u, 0u));
}
