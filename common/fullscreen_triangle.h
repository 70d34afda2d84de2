// The fullscreen triangle both programs draw: one vertex array and one vertex buffer of
// three clip-space vertices that cover the whole viewport. The caller owns both names.
#pragma once

#include <glad/gl.h>

struct FullscreenTriangle {
    GLuint vertexArray;
    GLuint vertexBuffer;
};

// Builds it with attribute 0 = two floats per vertex. Leaves no vertex array bound and the
// buffer bound to GL_ARRAY_BUFFER.
void fullscreen_triangle_create(FullscreenTriangle* triangle);

// Binds the vertex array and draws the three vertices.
void fullscreen_triangle_draw(const FullscreenTriangle* triangle);

// Deletes the buffer, then the vertex array, and sets both names to 0.
void fullscreen_triangle_destroy(FullscreenTriangle* triangle);
