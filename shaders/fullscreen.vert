#version 430 core
// Fullscreen triangle: clip-space positions in, straight through. The fragment shaders
// work from gl_FragCoord, so nothing else is passed on.
layout(location = 0) in vec2 a_position;

void main()
{
    gl_Position = vec4(a_position, 0.0, 1.0);
}
