#version 430 core
out vec4 o_color;
uniform vec2 u_resolution;
uniform ivec2 u_gridSize;
uniform usampler2D u_state;
void main()
{
    uint v = texelFetch(u_state, ivec2(gl_FragCoord.xy * vec2(u_gridSize) / u_resolution), 0).r;
    o_color = vec4(vec3(float(v & 1u)), 1.0);
}
