// gradient_quad: the smallest program on the shared rendering path. One window, one
// fullscreen triangle, a gradient fragment shader, until the window is closed.
#include "fullscreen_triangle.h"
#include "gl_utils.h"

#include <cstdio>

int main()
{
    // --- start-up -----------------------------------------------------------------------
    GLFWwindow* window = init_glfw_glad("Falling Sand - Fullscreen Quad", 800, 600, SwapInterval::platform_default);
    if (!window) {
        return 1;
    }

    printf("Renderer: %s\n", (const char*)glGetString(GL_RENDERER));
    printf("OpenGL:   %s\n", (const char*)glGetString(GL_VERSION));
    printf("GLSL:     %s\n", (const char*)glGetString(GL_SHADING_LANGUAGE_VERSION));

    FullscreenTriangle triangle;
    fullscreen_triangle_create(&triangle);

    GLuint program = create_program_from_files("shaders/fullscreen.vert", "shaders/gradient.frag");
    glUseProgram(program);
    glClearColor(0.0f, 0.0f, 0.0f, 1.0f);

    // --- frame loop ---------------------------------------------------------------------
    while (!glfwWindowShouldClose(window)) {
        glfwPollEvents();
        glClear(GL_COLOR_BUFFER_BIT);
        glUseProgram(program);
        fullscreen_triangle_draw(&triangle);
        glfwSwapBuffers(window);
    }

    // --- shutdown -----------------------------------------------------------------------
    glDeleteProgram(program);
    fullscreen_triangle_destroy(&triangle);
    glfwDestroyWindow(window);
    glfwTerminate();
    return 0;
}
