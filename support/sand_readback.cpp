// Reading the grid back (see sand_readback.h).
#include "sand_readback.h"

#include <cstddef>

std::vector<uint8_t> sand_read_texture(GLuint texture, int width, int height)
{
    std::vector<uint8_t> cells((size_t)width * (size_t)height);
    // The step's own barrier covers image loads and texture fetches, not a read-back: GL
    // orders the compute shader's image stores before glGetTexImage only after this one, and
    // a driver that runs compute asynchronously could otherwise hand back older cells.
    glMemoryBarrier(GL_TEXTURE_UPDATE_BARRIER_BIT);
    glBindTexture(GL_TEXTURE_2D, texture);
    // Rows of one byte a cell, whatever the width, with no padding between them.
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glGetTexImage(GL_TEXTURE_2D, 0, GL_RED_INTEGER, GL_UNSIGNED_BYTE, cells.data());
    glPixelStorei(GL_PACK_ALIGNMENT, 4);
    glBindTexture(GL_TEXTURE_2D, 0);
    return cells;
}
