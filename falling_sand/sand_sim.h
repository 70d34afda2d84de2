// The falling-sand grid on the GPU: two R8UI state textures that swap roles every step,
// filled once with a random first third of rows, and the step compute program.
//
// The record's storage belongs to whoever defines it (`sim` lives in sand_sim.cpp); the GL
// objects named in it belong to this module: created by sand_init, deleted by sand_destroy.
// All three calls need the GL context current on the calling thread.
#pragma once

#include <glad/gl.h>

struct SandSim {
    GLuint tex[2];          // tex[0]: current state (read, displayed); tex[1]: next state
    GLuint computeProgram;  // 0: none, never stepped
    int width;              // cells
    int height;             // cells
    GLint groupSize[2];     // the step program's work-group width and height, read by sand_init
};

// The program's one simulation, zero-filled (empty) until sand_init.
extern SandSim sim;

// Creates both textures, uploads the initial grid to both and builds the step program.
// Returns false with "[sand_init] Invalid arguments" for a null record or path or a side
// of 0 or less, leaving the record untouched. May end the process on a failure.
bool sand_init(SandSim* s, int width, int height, const char* computeShaderPath);

// Runs one step (reads tex[0], writes tex[1]) over enough of the step program's own work
// groups to cover the grid, and exchanges the two names. Does nothing for a null record or
// one without a program. Leaves the step program current.
void sand_step_gpu(SandSim* s);

// Deletes the textures and the program, setting their names to 0. Safe on an empty record
// and on one already destroyed; width and height are kept.
void sand_destroy(SandSim* s);
