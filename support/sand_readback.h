// Reading the grid back to the CPU, for the tests and the developer tools: the program
// itself never does, its grid stays on the GPU. Needs the GL context current.
#pragma once

#include <glad/gl.h>

#include <cstdint>
#include <vector>

// The cells of an R8UI texture of width x height (a state texture of SandSim), row after
// row from row 0, as the last step shader stored them. Leaves no texture bound to
// GL_TEXTURE_2D and the pack alignment at GL's default of 4.
std::vector<uint8_t> sand_read_texture(GLuint texture, int width, int height);
