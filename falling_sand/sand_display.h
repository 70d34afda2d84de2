// The display pass: the grid's current state drawn with one fullscreen triangle into the
// bound framebuffer. falling_sand makes it once a frame; the benchmark, the recording and
// the tests call the same function, so that each of them measures or shows the program's
// own pass.
//
// The caller owns everything named here: the display program, the triangle and the
// simulation record. Needs the GL context current on the calling thread.
#pragma once

#include "fullscreen_triangle.h"
#include "sand_sim.h"

#include <glad/gl.h>

// Makes `program` current, looks up u_resolution, u_gridSize and u_state (in that order, all
// three before any is set) and sets those the program has: u_resolution to the framebuffer
// size in pixels, u_gridSize to the grid's size in cells, u_state to texture unit 0 with
// s->tex[0] bound there. A program without u_state gets no texture unit selected and no
// texture bound. Then draws the triangle. Clears nothing: the caller clears first.
void sand_display_draw(GLuint program, const SandSim* s, const FullscreenTriangle* triangle, int fbWidth,
                       int fbHeight);
