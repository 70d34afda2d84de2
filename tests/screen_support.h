// What the tests share for the screen of the headless session: screenshots, finding the
// one window and its close button, clicks and other input as a person gives them. Needs
// SESSION_DISPLAY (scripts/wayland_session.sh).
#pragma once

#include "process_support.h"

#include <string>
#include <vector>

struct Image {
    int width = 0;
    int height = 0;
    std::vector<unsigned char> rgb;     // row after row, top row first
};

struct Rect {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
};

// A screenshot of the whole session screen.
Image take_screenshot();
// A PNG file read back; an empty image (width 0) when it cannot be read.
Image load_png(const std::string& path);
void save_png(const Image& image, const std::string& path);

// The title bar of the one decorated window on the screen; false if there is none.
bool find_window(const Image& screen, Rect* titleBar);

// The window's content below its bar, `contentHeight` pixels high where the screen has them.
Rect window_content(const Image& screen, const Rect& titleBar, int contentHeight);

// Waits until a window shows up on the screen (up to timeoutSeconds).
bool wait_for_window(double timeoutSeconds, Rect* titleBar);

// Clicks the window's close button the way a person would.
void click_close_button(const Rect& titleBar);

// Clicks the close button until the program exits (a person clicks again when a click
// does not take), then collects what it printed and how it ended.
ProgramResult close_by_click(Program* program, const Rect& titleBar);

// Input a person might try inside the window's content: the pointer glides in, a left and
// a right click, a turn of the wheel each way, then Escape, q, space and Return pressed and
// released.
void send_input_inside(const Rect& content);

// Mean colour of a rectangle, each channel 0..255.
void mean_color(const Image& image, const Rect& r, double rgb[3]);

// Whether a pixel (three bytes, RGB) has the warm colour of sand.
bool is_sand_color(const unsigned char* p);

// The box, relative to `area`, of the pixels in `area` that are not black (the programs
// clear to black outside what they draw), and the share of those pixels that are sand;
// false when all of it is black.
bool drawn_box(const Image& image, const Rect& area, Rect* box, double* sandShare);

// The share of the pixels of `area` that differ between two pictures.
double changed_share(const Image& a, const Image& b, const Rect& area);
