// The fullscreen triangle (see fullscreen_triangle.h).
#include "fullscreen_triangle.h"

void fullscreen_triangle_create(FullscreenTriangle* triangle)
{
    // One oversized triangle instead of a quad: no diagonal seam, and the corners beyond
    // the viewport are clipped away.
    static const float kVertices[] = {
        -1.0f, -1.0f,
         3.0f, -1.0f,
        -1.0f,  3.0f,
    };
    triangle->vertexArray = 0;
    triangle->vertexBuffer = 0;
    glGenVertexArrays(1, &triangle->vertexArray);
    glGenBuffers(1, &triangle->vertexBuffer);
    glBindVertexArray(triangle->vertexArray);
    glBindBuffer(GL_ARRAY_BUFFER, triangle->vertexBuffer);
    glBufferData(GL_ARRAY_BUFFER, sizeof kVertices, kVertices, GL_STATIC_DRAW);
    glEnableVertexAttribArray(0);
    glVertexAttribPointer(0, 2, GL_FLOAT, GL_FALSE, 2 * sizeof(float), nullptr);
    glBindVertexArray(0);
}

void fullscreen_triangle_draw(const FullscreenTriangle* triangle)
{
    glBindVertexArray(triangle->vertexArray);
    glDrawArrays(GL_TRIANGLES, 0, 3);
}

void fullscreen_triangle_destroy(FullscreenTriangle* triangle)
{
    glDeleteBuffers(1, &triangle->vertexBuffer);
    triangle->vertexBuffer = 0;
    glDeleteVertexArrays(1, &triangle->vertexArray);
    triangle->vertexArray = 0;
}
