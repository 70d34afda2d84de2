#version 430 core
// The copy kernel: the step kernel's work-group shape, image units and uniform, one load and
// one store per cell, nothing else: the practical limit of the driver for a one-byte step.
// Like the step kernel it tests no bounds: GL drops stores beyond the image.
layout(local_size_x = 16, local_size_y = 16, local_size_z = 1) in;
layout(binding = 0, r8ui) uniform readonly uimage2D u_current;
layout(binding = 1, r8ui) uniform writeonly uimage2D u_next;
uniform ivec2 u_gridSize;

void main()
{
    ivec2 p = ivec2(gl_GlobalInvocationID.xy);
    imageStore(u_next, p, imageLoad(u_current, p));
}
