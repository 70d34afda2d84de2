#version 430 core
// A dusk sky: deep blue at the top fading through rose to warm sand at the bottom, with a
// soft vignette. It follows the viewport through v_uv; no uniforms.
in vec2 v_uv;
out vec4 o_color;

void main()
{
    vec3 top = vec3(0.10, 0.14, 0.36);
    vec3 middle = vec3(0.78, 0.42, 0.38);
    vec3 bottom = vec3(0.96, 0.80, 0.52);
    float t = clamp(v_uv.y, 0.0, 1.0);
    vec3 color = t > 0.5 ? mix(middle, top, (t - 0.5) * 2.0) : mix(bottom, middle, t * 2.0);
    float vignette = 1.0 - 0.35 * dot(v_uv - 0.5, v_uv - 0.5);
    o_color = vec4(color * vignette, 1.0);
}
