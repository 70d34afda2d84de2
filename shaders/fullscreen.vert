#version 430 core
// Fullscreen triangle: clip-space positions in, straight through. v_uv runs from (0, 0) at
// the viewport's lower-left corner to (1, 1) at its upper-right, whatever its size.
layout(location = 0) in vec2 a_position;
out vec2 v_uv;

void main()
{
    v_uv = a_position * 0.5 + 0.5;
    gl_Position = vec4(a_position, 0.0, 1.0);
}
