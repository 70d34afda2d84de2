// sand_record: the frames of the README's animation, drawn offscreen by falling_sand's own
// simulation and display pass: a 2048 x 2048 grid stepped by shaders/sand_step.comp, drawn by
// shaders/fullscreen.vert + shaders/sand_display.frag at the program's 800 x 800 window
// size, with exactly 360 / FPS steps between two frames. Shown at FPS frames a second, the
// sand then falls at the program's own 360 steps a second, however long this run takes.
//
// Frame 0 is the starting grid; frames follow until the sand has stopped moving: every move
// takes a grain one row down, so a grid whose sand is where it was a frame before has not
// moved in all the steps between, and those steps (at least 8) went through every block
// offset and every slide die the counter gives: nothing will move again. That last frame
// would repeat the one before, so it is not written.
//
// Usage: sand_record --fps N DIR      (N divides 360, at most 45)
// Writes DIR/0000.ppm, DIR/0001.ppm, ... and prints on standard output the number of frames
// and the step the last one shows.
// Run from the build directory inside a Wayland session (tools/record.sh does).
#include "gl_utils.h"
#include "offscreen_display.h"
#include "sand_model.h"
#include "sand_readback.h"
#include "sand_sim.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

const int kGrid = 2048;                 // falling_sand's grid
const int kWindow = 800;                // and its window
const int kStepsPerSecond = 360;
const int kMaxSeconds = 120;            // of animation time: the sand has settled long before

// The grid's sand bits, row after row: what the display shows, without the counter bits
// that change on every step.
std::vector<uint8_t> read_sand(const SandSim* s)
{
    std::vector<uint8_t> cells = sand_read_texture(s->tex[0], s->width, s->height);
    for (uint8_t& c : cells) {
        c &= kSandBit;
    }
    return cells;
}

// Writes the display's current frame as a binary PPM.
bool write_frame(const OffscreenDisplay* d, const std::string& path)
{
    std::vector<uint8_t> rgb((size_t)d->width * (size_t)d->height * 3);
    offscreen_display_read(d, rgb.data());
    FILE* f = fopen(path.c_str(), "wb");
    if (!f) {
        return false;
    }
    fprintf(f, "P6\n%d %d\n255\n", d->width, d->height);
    bool ok = fwrite(rgb.data(), 1, rgb.size(), f) == rgb.size();
    return fclose(f) == 0 && ok;
}

}  // namespace

int main(int argc, char** argv)
{
    // --- arguments ----------------------------------------------------------------------
    int fps = argc == 4 && strcmp(argv[1], "--fps") == 0 ? atoi(argv[2]) : 0;
    if (fps < 1 || kStepsPerSecond % fps != 0 || kStepsPerSecond / fps < 8) {
        fprintf(stderr, "usage: sand_record --fps N DIR   (N divides %d, at most %d)\n", kStepsPerSecond,
                kStepsPerSecond / 8);
        return 2;
    }
    const std::string dir = argv[3];
    const int stepsPerFrame = kStepsPerSecond / fps;

    // --- start-up: the program's grid and display pass, offscreen -----------------------
    GLFWwindow* window = init_glfw_glad("sand_record", 256, 256, SwapInterval::uncapped);
    if (!window) {
        return 1;
    }
    SandSim s{};
    if (!sand_init(&s, kGrid, kGrid, "shaders/sand_step.comp")) {
        return 1;
    }
    OffscreenDisplay display{};
    offscreen_display_create(&display, kWindow, kWindow);

    // --- frames until the sand has settled ----------------------------------------------
    std::vector<uint8_t> sand = read_sand(&s);
    int frames = 0;
    int steps = 0;
    for (;;) {
        offscreen_display_draw(&display, &s);
        char name[32];
        snprintf(name, sizeof name, "/%04d.ppm", frames);
        if (!write_frame(&display, dir + name)) {
            fprintf(stderr, "sand_record: cannot write '%s%s'\n", dir.c_str(), name);
            return 1;
        }
        ++frames;

        for (int i = 0; i < stepsPerFrame; ++i) {
            sand_step_gpu(&s);
        }
        steps += stepsPerFrame;
        std::vector<uint8_t> next = read_sand(&s);
        if (next == sand) {
            break;
        }
        sand.swap(next);
        if (steps >= kMaxSeconds * kStepsPerSecond) {
            fprintf(stderr, "sand_record: the sand was still moving after %d steps\n", steps);
            return 1;
        }
    }
    printf("%d %d\n", frames, (frames - 1) * stepsPerFrame);

    // --- shutdown -----------------------------------------------------------------------
    offscreen_display_destroy(&display);
    sand_destroy(&s);
    glfwDestroyWindow(window);
    glfwTerminate();
    return 0;
}
