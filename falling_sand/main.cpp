// falling_sand: a 2048 x 2048 falling-sand grid stepped on the GPU at a fixed 360 steps
// per second of wall-clock time and drawn every frame with one fullscreen triangle.
#include "frame_pacing.h"
#include "fullscreen_triangle.h"
#include "gl_utils.h"
#include "sand_display.h"
#include "sand_sim.h"

#include <cstdio>

// Last known framebuffer size; before the window exists, the requested window size.
static int g_fbWidth = 800;
static int g_fbHeight = 800;

int main()
{
    // --- start-up -----------------------------------------------------------------------
    GLFWwindow* window = init_glfw_glad("Falling Sand - Fullscreen Quad", g_fbWidth, g_fbHeight, SwapInterval::uncapped);
    if (!window) {
        return 1;
    }
    glfwGetFramebufferSize(window, &g_fbWidth, &g_fbHeight);
    glViewport(0, 0, g_fbWidth, g_fbHeight);

    printf("Renderer: %s\n", (const char*)glGetString(GL_RENDERER));
    printf("OpenGL:   %s\n", (const char*)glGetString(GL_VERSION));
    printf("GLSL:     %s\n", (const char*)glGetString(GL_SHADING_LANGUAGE_VERSION));

    FullscreenTriangle triangle;
    fullscreen_triangle_create(&triangle);

    if (!sand_init(&sim, 2048, 2048, "shaders/sand_step.comp")) {
        fprintf(stderr, "Failed to initialize sand sim\n");
        return 1;
    }

    GLuint displayProgram = create_program_from_files("shaders/fullscreen.vert", "shaders/sand_display.frag");
    glUseProgram(displayProgram);
    glClearColor(0.0f, 0.0f, 0.0f, 1.0f);

    double previousTime = glfwGetTime();
    double accumulator = 0.0;

    // --- frame loop ---------------------------------------------------------------------
    while (!glfwWindowShouldClose(window)) {
        double frameStart = glfwGetTime();
        int steps = frame_steps_due(&accumulator, frameStart - previousTime);
        for (int i = 0; i < steps; ++i) {
            sand_step_gpu(&sim);
        }

        glfwPollEvents();

        int fbWidth = 0;
        int fbHeight = 0;
        glfwGetFramebufferSize(window, &fbWidth, &fbHeight);
        if (fbWidth != g_fbWidth || fbHeight != g_fbHeight) {
            g_fbWidth = fbWidth;
            g_fbHeight = fbHeight;
            glViewport(0, 0, g_fbWidth, g_fbHeight);
        }

        glClear(GL_COLOR_BUFFER_BIT);
        // The steps leave the step program current; the pass makes the display program
        // current again before it sets its uniforms.
        sand_display_draw(displayProgram, &sim, &triangle, g_fbWidth, g_fbHeight);
        glfwSwapBuffers(window);

        previousTime = frameStart;
    }

    // --- shutdown -----------------------------------------------------------------------
    glDeleteProgram(displayProgram);
    fullscreen_triangle_destroy(&triangle);
    sand_destroy(&sim);
    glfwDestroyWindow(window);
    glfwTerminate();
    return 0;
}
