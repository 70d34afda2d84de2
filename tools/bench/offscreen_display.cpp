// falling_sand's display pass into an offscreen framebuffer (see offscreen_display.h).
#include "offscreen_display.h"

#include "gl_utils.h"
#include "sand_display.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

void offscreen_display_create(OffscreenDisplay* d, int width, int height)
{
    d->width = width;
    d->height = height;
    glGenRenderbuffers(1, &d->renderbuffer);
    glBindRenderbuffer(GL_RENDERBUFFER, d->renderbuffer);
    glRenderbufferStorage(GL_RENDERBUFFER, GL_RGBA8, width, height);
    glGenFramebuffers(1, &d->framebuffer);
    glBindFramebuffer(GL_FRAMEBUFFER, d->framebuffer);
    glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, d->renderbuffer);
    if (glCheckFramebufferStatus(GL_FRAMEBUFFER) != GL_FRAMEBUFFER_COMPLETE) {
        fprintf(stderr, "offscreen framebuffer %dx%d incomplete\n", width, height);
        exit(1);
    }
    // Viewport and clear colour are context state set once here, and the draw call does not set
    // them again itself; code that changes them in between alters later frames.
    glViewport(0, 0, width, height);
    glClearColor(0.0f, 0.0f, 0.0f, 1.0f);

    d->program = create_program_from_files("shaders/fullscreen.vert", "shaders/sand_display.frag");
    fullscreen_triangle_create(&d->triangle);
}

void offscreen_display_draw(const OffscreenDisplay* d, const SandSim* state)
{
    glClear(GL_COLOR_BUFFER_BIT);
    sand_display_draw(d->program, state, &d->triangle, d->width, d->height);
}

// Reads whichever framebuffer is bound, which is why this one must still be bound.
void offscreen_display_read(const OffscreenDisplay* d, uint8_t* rgb)
{
    // GL's rows run bottom to top; an image file's top to bottom.
    size_t row = (size_t)d->width * 3;
    std::vector<uint8_t> pixels(row * (size_t)d->height);
    // GL pads rows to 4 bytes by default: at width 801 a row of 2403 bytes would take 2404,
    // skewing the image and overrunning pixels. The setting stays in force afterwards.
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(0, 0, d->width, d->height, GL_RGB, GL_UNSIGNED_BYTE, pixels.data());
    for (int y = 0; y < d->height; ++y) {
        // With height 3, output row 0 comes from GL row 2, row 1 from 1 and row 2 from 0.
        memcpy(rgb + (size_t)y * row, pixels.data() + (size_t)(d->height - 1 - y) * row, row);
    }
}

void offscreen_display_destroy(OffscreenDisplay* d)
{
    fullscreen_triangle_destroy(&d->triangle);
    glDeleteProgram(d->program);
    d->program = 0;
    // Returns drawing to the default framebuffer before this one goes.
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    glDeleteFramebuffers(1, &d->framebuffer);
    glDeleteRenderbuffers(1, &d->renderbuffer);
    // GL ignores the name 0 in its delete calls, so cleared names cannot delete objects that later
    // reuse the old numbers.
    d->framebuffer = 0;
    d->renderbuffer = 0;
}
