// The falling-sand grid on the GPU (see sand_sim.h).
#include "sand_sim.h"

#include "gl_utils.h"

#include <cstdio>
#include <cstdlib>
#include <ctime>

SandSim sim;

bool sand_init(SandSim* s, int width, int height, const char* computeShaderPath)
{
    if (!s || width <= 0 || height <= 0 || !computeShaderPath) {
        fprintf(stderr, "[sand_init] Invalid arguments\n");
        return false;
    }
    s->height = height;
    s->width = width;
    s->tex[0] = 0;
    s->tex[1] = 0;
    s->computeProgram = 0;

    for (GLuint& tex : s->tex) {
        glGenTextures(1, &tex);
        glBindTexture(GL_TEXTURE_2D, tex);
        glTexStorage2D(GL_TEXTURE_2D, 1, GL_R8UI, width, height);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    }
    glBindTexture(GL_TEXTURE_2D, 0);

    unsigned char* grid = (unsigned char*)calloc((size_t)width * (size_t)height, 1);
    if (!grid) {
        fprintf(stderr, "[sand_init] Out of memory for initial grid\n");
        exit(1);
    }
    // Seeded once per process: a second grid continues the sequence.
    static bool seeded = false;
    if (!seeded) {
        seeded = true;
        srand((unsigned int)time(nullptr));
    }
    const int randomRows = height / 3;
    for (int y = 0; y < randomRows; ++y) {
        for (int x = 0; x < width; ++x) {
            grid[(size_t)y * (size_t)width + (size_t)x] = (unsigned char)(rand() & 1);
        }
    }

    // Host rows are packed at exactly `width` bytes. GL's default unpack alignment of 4
    // would pad every row of a width that is not a multiple of 4 and read past the grid,
    // so those widths upload one row at a time; a single row is never padded.
    for (GLuint tex : s->tex) {
        glBindTexture(GL_TEXTURE_2D, tex);
        if (width % 4 == 0) {
            glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, width, height, GL_RED_INTEGER,
                            GL_UNSIGNED_BYTE, grid);
        } else {
            for (int y = 0; y < height; ++y) {
                glTexSubImage2D(GL_TEXTURE_2D, 0, 0, y, width, 1, GL_RED_INTEGER,
                                GL_UNSIGNED_BYTE, grid + (size_t)y * (size_t)width);
            }
        }
    }
    glBindTexture(GL_TEXTURE_2D, 0);
    free(grid);

    s->computeProgram = create_compute_program_from_file(computeShaderPath);
    if (s->computeProgram == 0) {
        fprintf(stderr, "[sand_init] Failed to create compute program\n");
        return false;
    }
    // The dispatch follows the shader's own local size, read once here rather than per step,
    // so a shader with other work groups still covers the whole grid.
    GLint localSize[3] = {0, 0, 0};
    glGetProgramiv(s->computeProgram, GL_COMPUTE_WORK_GROUP_SIZE, localSize);
    s->groupSize[0] = localSize[0];
    s->groupSize[1] = localSize[1];
    return true;
}

void sand_step_gpu(SandSim* s)
{
    if (!s || s->computeProgram == 0) {
        return;
    }
    glUseProgram(s->computeProgram);
    GLint gridSize = glGetUniformLocation(s->computeProgram, "u_gridSize");
    if (gridSize >= 0) {
        glUniform2i(gridSize, s->width, s->height);
    }
    glBindImageTexture(0, s->tex[0], 0, GL_FALSE, 0, GL_READ_ONLY, GL_R8UI);
    glBindImageTexture(1, s->tex[1], 0, GL_FALSE, 0, GL_WRITE_ONLY, GL_R8UI);
    glDispatchCompute((GLuint)((s->width + s->groupSize[0] - 1) / s->groupSize[0]),
                      (GLuint)((s->height + s->groupSize[1] - 1) / s->groupSize[1]), 1);
    // Stores of this step before the next step's loads and the display's fetches.
    glMemoryBarrier(GL_SHADER_IMAGE_ACCESS_BARRIER_BIT | GL_TEXTURE_FETCH_BARRIER_BIT);

    GLuint current = s->tex[0];
    s->tex[0] = s->tex[1];
    s->tex[1] = current;
}

void sand_destroy(SandSim* s)
{
    if (!s) {
        return;
    }
    for (GLuint& tex : s->tex) {
        if (tex != 0) {
            glDeleteTextures(1, &tex);
            tex = 0;
        }
    }
    if (s->computeProgram != 0) {
        glDeleteProgram(s->computeProgram);
        s->computeProgram = 0;
    }
}
