// falling_sand's display pass drawn into an offscreen framebuffer instead of a window: the
// program's own shaders (shaders/fullscreen.vert + shaders/sand_display.frag) and its own
// pass (sand_display_draw), after the same clear. sand_bench times it; sand_record reads
// its pixels back for the README's animation.
//
// The record owns its GL objects: offscreen_display_create makes them, and
// offscreen_display_destroy deletes them. Both, and every call between, need the GL
// context current; the framebuffer stays bound from create to destroy.
#pragma once

#include "fullscreen_triangle.h"
#include "sand_sim.h"

#include <glad/gl.h>

#include <cstdint>

struct OffscreenDisplay {
    GLuint framebuffer;
    GLuint renderbuffer;    // RGBA8 colour, width x height
    GLuint program;
    FullscreenTriangle triangle;
    int width;
    int height;
};

// Builds the framebuffer, the display program and the triangle, and sets the viewport.
// Ends the process with a message if the framebuffer is incomplete.
void offscreen_display_create(OffscreenDisplay* d, int width, int height);

// One frame, as the program draws it: the clear, then sand_display_draw at this
// framebuffer's size.
void offscreen_display_draw(const OffscreenDisplay* d, const SandSim* state);

// The last frame's pixels as rows of RGB bytes, top row first (as an image file stores
// them): width * height * 3 bytes into rgb.
void offscreen_display_read(const OffscreenDisplay* d, uint8_t* rgb);

void offscreen_display_destroy(OffscreenDisplay* d);
