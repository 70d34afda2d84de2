// The display pass (see sand_display.h).
#include "sand_display.h"

void sand_display_draw(GLuint program, const SandSim* s, const FullscreenTriangle* triangle, int fbWidth,
                       int fbHeight)
{
    glUseProgram(program);
    // Every uniform is optional: a display shader that does without one is drawn all the
    // same, the missing one skipped.
    GLint resolution = glGetUniformLocation(program, "u_resolution");
    GLint gridSize = glGetUniformLocation(program, "u_gridSize");
    GLint state = glGetUniformLocation(program, "u_state");
    if (resolution >= 0) {
        glUniform2f(resolution, (float)fbWidth, (float)fbHeight);
    }
    if (gridSize >= 0) {
        glUniform2i(gridSize, s->width, s->height);
    }
    if (state >= 0) {
        glActiveTexture(GL_TEXTURE0);
        glBindTexture(GL_TEXTURE_2D, s->tex[0]);
        glUniform1i(state, 0);
    }
    fullscreen_triangle_draw(triangle);
}
