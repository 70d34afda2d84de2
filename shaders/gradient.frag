#version 430 core
// A dusk sky: deep blue at the top fading to warm sand at the bottom, with a soft
// vignette. Works from the pixel position alone; no uniforms.
out vec4 o_color;

void main()
{
    // The viewport is the window's 800 x 600 framebuffer at creation.
    vec2 uv = gl_FragCoord.xy / vec2(800.0, 600.0);
    vec3 top = vec3(0.10, 0.14, 0.36);
    vec3 middle = vec3(0.78, 0.42, 0.38);
    vec3 bottom = vec3(0.96, 0.80, 0.52);
    float t = clamp(uv.y, 0.0, 1.0);
    vec3 color = t > 0.5 ? mix(middle, top, (t - 0.5) * 2.0) : mix(bottom, middle, t * 2.0);
    float vignette = 1.0 - 0.35 * dot(uv - 0.5, uv - 0.5);
    o_color = vec4(color * vignette, 1.0);
}
