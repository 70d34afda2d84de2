// The fullscreen triangle's lifetime on the real driver, with other buffers and vertex
// arrays alive beside it so that its two names differ: buffers and vertex arrays are
// numbered apart, and a triangle made first gets 1 for both, which hides a name mixed up.
#include "fullscreen_triangle.h"

#include <gtest/gtest.h>

#include <vector>

// Makes one buffer or vertex array and binds it once, so that it exists (glIsBuffer and
// glIsVertexArray see a name only after its first bind).
static GLuint make_buffer()
{
    GLuint buffer = 0;
    glGenBuffers(1, &buffer);
    glBindBuffer(GL_ARRAY_BUFFER, buffer);
    glBindBuffer(GL_ARRAY_BUFFER, 0);
    return buffer;
}

static GLuint make_vertex_array()
{
    GLuint array = 0;
    glGenVertexArrays(1, &array);
    glBindVertexArray(array);
    glBindVertexArray(0);
    return array;
}

TEST(FullscreenTriangle, DestroyDeletesItsOwnTwoObjectsAndNothingElse)
{
    // Other objects of the kind named first are made until that kind's names run ahead of
    // the other's: the triangle's two names then differ, and the newest other object of the
    // kind ahead carries the name that the triangle's object of the other kind has.
    const bool buffersAhead[] = {true, false};
    for (bool buffersFirst : buffersAhead) {
        SCOPED_TRACE(buffersFirst ? "buffer names ahead" : "vertex array names ahead");
        std::vector<GLuint> buffers = {make_buffer()};
        std::vector<GLuint> arrays = {make_vertex_array()};
        for (int i = 0; i < 64; ++i) {
            if (buffersFirst ? buffers.back() > arrays.back() : arrays.back() > buffers.back()) {
                break;
            }
            if (buffersFirst) {
                buffers.push_back(make_buffer());
            } else {
                arrays.push_back(make_vertex_array());
            }
        }

        FullscreenTriangle triangle;
        fullscreen_triangle_create(&triangle);
        const GLuint vertexArray = triangle.vertexArray;
        const GLuint vertexBuffer = triangle.vertexBuffer;
        ASSERT_TRUE(glIsVertexArray(vertexArray));
        ASSERT_TRUE(glIsBuffer(vertexBuffer));
        // Without this the case shows nothing.
        ASSERT_NE(vertexArray, vertexBuffer);

        fullscreen_triangle_destroy(&triangle);
        EXPECT_FALSE(glIsVertexArray(vertexArray));
        EXPECT_FALSE(glIsBuffer(vertexBuffer));
        EXPECT_EQ(triangle.vertexArray, 0u);
        EXPECT_EQ(triangle.vertexBuffer, 0u);
        for (GLuint buffer : buffers) {
            EXPECT_TRUE(glIsBuffer(buffer)) << "other buffer " << buffer;
        }
        for (GLuint array : arrays) {
            EXPECT_TRUE(glIsVertexArray(array)) << "other vertex array " << array;
        }

        glDeleteBuffers((GLsizei)buffers.size(), buffers.data());
        glDeleteVertexArrays((GLsizei)arrays.size(), arrays.data());
    }
}
