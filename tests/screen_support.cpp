// The session's screen for the tests (see screen_support.h).
#include "screen_support.h"

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <string>

// Lets tests look at an X display and act on it through external tools. A screenshot travels from
// xwd through convert as a PPM stream, which read_ppm turns into an Image. find_window then
// locates the title bar by colour, window_content derives the area below it, and the measuring
// functions work on such rectangles in screen pixels. Mouse and key input goes out through
// xdotool. Both directions use the display named by SESSION_DISPLAY, and the process aborts if
// that is not set.
static std::string session_display()
{
    const char* display = getenv("SESSION_DISPLAY");
    if (!display) {
        fprintf(stderr, "SESSION_DISPLAY is not set: run the test inside scripts/wayland_session.sh\n");
        abort();
    }
    return display;
}

// Reads a PPM (P6, maximum value 255) from a stream; an empty image for anything else.
static Image read_ppm(FILE* pipe)
{
    Image image;
    // P6, then width, height and maximum value, with '#' comment lines allowed between.
    int header[3] = {0, 0, 0};
    // From here on ok guards the reads: once one step fails, the later ones are skipped and the
    // empty image is returned.
    bool ok = fgetc(pipe) == 'P' && fgetc(pipe) == '6';
    for (int i = 0; ok && i < 3; ++i) {
        int c = fgetc(pipe);
        while (c == '#' || isspace(c)) {
            if (c == '#') {
                // The test for EOF ends a comment that the stream cuts off. EOF is no whitespace
                // either, so the outer loop stops too and the fscanf below fails.
                while (c != '\n' && c != EOF) {
                    c = fgetc(pipe);
                }
            }
            c = fgetc(pipe);
        }
        // The loop has already taken the first digit of the number. Without putting it back, 800
        // would be read as 00.
        ungetc(c, pipe);
        ok = fscanf(pipe, "%d", &header[i]) == 1;
    }
    // Exactly one whitespace character separates the header from the pixels. Skipping more could
    // swallow pixel bytes that happen to look like whitespace.
    ok = ok && header[2] == 255 && isspace(fgetc(pipe));
    if (ok) {
        image.width = header[0];
        image.height = header[1];
        image.rgb.resize((size_t)image.width * (size_t)image.height * 3);
        // A stream that ends early gives an empty image, not a partly filled one.
        if (fread(image.rgb.data(), 1, image.rgb.size(), pipe) != image.rgb.size()) {
            image = Image{};
        }
    }
    return image;
}

// Returns an empty image on failure: if the tools deliver nothing, read_ppm finds no P6. Callers
// can tell by a width of 0.
Image take_screenshot()
{
    std::string command = "xwd -root -silent -display " + session_display() + " | convert xwd:- ppm:-";
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) {
        return Image{};
    }
    Image image = read_ppm(pipe);
    pclose(pipe);
    return image;
}

Image load_png(const std::string& path)
{
    // convert runs without a shell, so the path reaches it as it is; "png:" makes it read
    // the file as a PNG, whatever its name looks like.
    int fds[2];
    if (pipe(fds) != 0) {
        return Image{};
    }
    pid_t pid = fork();
    if (pid == 0) {
        // The child's standard output becomes the pipe. Both original descriptors are then surplus
        // and are closed.
        dup2(fds[1], STDOUT_FILENO);
        close(fds[0]);
        close(fds[1]);
        std::string source = "png:" + path;
        execlp("convert", "convert", source.c_str(), "-depth", "8", "ppm:-", (char*)nullptr);
        // Reached only if convert could not be started. _exit leaves the stdio buffers copied from
        // the parent unflushed, so no output appears twice.
        _exit(127);
    }
    // The parent has to give up its write end, or reading would never see the end of the stream.
    close(fds[1]);
    Image image;
    if (pid > 0) {
        FILE* stream = fdopen(fds[0], "r");
        if (stream) {
            image = read_ppm(stream);
            fclose(stream);
        } else {
            close(fds[0]);
        }
        // The wait comes after the reading: convert blocks once the pipe is full, so waiting first
        // could hang both processes. A failed exit status discards even a picture that was read
        // completely.
        int status = 0;
        waitpid(pid, &status, 0);
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
            image = Image{};
        }
    } else {
        close(fds[0]);
    }
    return image;
}

void save_png(const Image& image, const std::string& path)
{
    std::string command = "convert ppm:- '" + path + "'";
    FILE* pipe = popen(command.c_str(), "w");
    if (!pipe) {
        return;
    }
    fprintf(pipe, "P6 %d %d 255\n", image.width, image.height);
    fwrite(image.rgb.data(), 1, image.rgb.size(), pipe);
    // pclose waits for convert to exit, so the conversion has ended before the caller uses the
    // path.
    pclose(pipe);
}

// The title bar that the window decorations draw: a near-black band.
static bool is_title_bar(const unsigned char* p)
{
    // Each channel may be off by 3, so red from 5 to 11 passes. Pure black does not, which keeps
    // an area cleared to black from counting as a bar.
    return std::abs(p[0] - 8) <= 3 && std::abs(p[1] - 7) <= 3 && std::abs(p[2] - 6) <= 3;
}

// Takes the topmost band that qualifies and returns false, with titleBar untouched, if there is
// none. A run from x 100 to 899 in rows 40 to 63 gives {100, 40, 800, 24}. An empty image has no
// rows and so no window.
bool find_window(const Image& screen, Rect* titleBar)
{
    // The bar's rows are the ones with a long run of its colour; its ends are where the
    // run starts and stops in the first of them.
    const int minRun = 200;
    int top = -1;
    int bottom = -1;
    int left = 0;
    int right = 0;
    for (int y = 0; y < screen.height; ++y) {
        const unsigned char* row = &screen.rgb[(size_t)y * (size_t)screen.width * 3];
        int runStart = -1;
        int bestStart = 0;
        int bestLength = 0;
        // x goes one past the last column so that a run touching the right edge is closed as well.
        // The bounds test in front keeps that extra step from reading a pixel.
        for (int x = 0; x <= screen.width; ++x) {
            bool bar = x < screen.width && is_title_bar(row + x * 3);
            if (bar && runStart < 0) {
                runStart = x;
            } else if (!bar && runStart >= 0) {
                if (x - runStart > bestLength) {
                    bestLength = x - runStart;
                    bestStart = runStart;
                }
                runStart = -1;
            }
        }
        if (bestLength >= minRun) {
            if (top < 0) {
                top = y;
                left = bestStart;
                right = bestStart + bestLength;
            }
            bottom = y;
        } else if (top >= 0) {
            // The first row without a long run ends the band, so similar dark areas further down
            // cannot stretch it.
            break;
        }
    }
    if (top < 0) {
        return false;
    }
    *titleBar = Rect{left, top, right - left, bottom - top + 1};
    return true;
}

// Cuts the height at the bottom of the screen: with the bar ending at 124 on a screen 900 high, a
// content height of 800 becomes 776.
Rect window_content(const Image& screen, const Rect& titleBar, int contentHeight)
{
    int top = titleBar.y + titleBar.height;
    int height = std::min(contentHeight, screen.height - top);
    return Rect{titleBar.x, top, titleBar.width, height};
}

// Takes a screenshot about five times a second at most, and fills titleBar only when it returns
// true.
bool wait_for_window(double timeoutSeconds, Rect* titleBar)
{
    double deadline = now_seconds() + timeoutSeconds;
    while (now_seconds() < deadline) {
        Image screen = take_screenshot();
        if (find_window(screen, titleBar)) {
            return true;
        }
        usleep(200 * 1000);
    }
    return false;
}

static void xdotool(const std::string& args)
{
    std::string command = "xdotool " + args;
    std::string display = "DISPLAY=" + session_display() + " ";
    // DISPLAY is set for this one command only. The exit status is dropped, so a failed command
    // looks like a lost click to the caller.
    int ignored = system((display + command).c_str());
    (void)ignored;
}

void click_close_button(const Rect& titleBar)
{
    // The close button sits at the right end of the bar. Clicks get lost when the pointer
    // starts inside weston's output, so start in the strip to its right and glide in.
    int x = titleBar.x + titleBar.width - 15;
    int y = titleBar.y + titleBar.height / 2;
    xdotool("mousemove 1200 " + std::to_string(y));
    usleep(100 * 1000);
    for (int i = 1; i <= 4; ++i) {
        // Multiplying before dividing makes the last step land exactly on x. For x = 885 the stops
        // are 1122, 1043, 964 and 885.
        int stepX = 1200 + (x - 1200) * i / 4;
        xdotool("mousemove " + std::to_string(stepX) + " " + std::to_string(y));
        usleep(60 * 1000);
    }
    usleep(400 * 1000);
    xdotool("mousedown 1");
    usleep(80 * 1000);
    xdotool("mouseup 1");
}

// Makes up to five clicks and watches about three seconds after each for the program to exit,
// since a click may have no effect.
ProgramResult close_by_click(Program* program, const Rect& titleBar)
{
    for (int attempt = 0; attempt < 5; ++attempt) {
        click_close_button(titleBar);
        for (int i = 0; i < 30; ++i) {
            int status = 0;
            if (waitpid(program->pid, &status, WNOHANG) == program->pid) {
                // Already reaped here, so hand over the status directly.
                Program done = *program;
                // The exit status can be collected only once, and waitpid above has done so.
                // finish_program supplies the rest of the result from a copy, and the status is
                // then overwritten: the exit code, or 128 plus the signal, such as 137 for
                // SIGKILL.
                ProgramResult result = finish_program(&done, 10.0);
                result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
                return result;
            }
            usleep(100 * 1000);
        }
    }
    return finish_program(program, 1.0);
}

void send_input_inside(const Rect& content)
{
    // The pointer glides in from the strip right of weston's output, as for a close click.
    int x = content.x + content.width / 2;
    int y = content.y + content.height / 2;
    xdotool("mousemove 1200 " + std::to_string(y));
    usleep(100 * 1000);
    for (int i = 1; i <= 4; ++i) {
        xdotool("mousemove " + std::to_string(1200 + (x - 1200) * i / 4) + " " + std::to_string(y));
        usleep(60 * 1000);
    }
    usleep(400 * 1000);
    // In X numbering these are the left and right buttons and the wheel up and down.
    for (const char* button : {"1", "3", "4", "5"}) {
        xdotool(std::string("mousedown ") + button);
        usleep(80 * 1000);
        xdotool(std::string("mouseup ") + button);
        usleep(150 * 1000);
    }
    for (const char* key : {"Escape", "q", "space", "Return"}) {
        xdotool(std::string("key --delay 80 ") + key);
        usleep(150 * 1000);
    }
}

// Pixels of r outside the image are left out of the average. With no overlap the result is 0, 0,
// 0, the same as for black.
void mean_color(const Image& image, const Rect& r, double rgb[3])
{
    double sum[3] = {0, 0, 0};
    long count = 0;
    for (int y = r.y; y < r.y + r.height; ++y) {
        for (int x = r.x; x < r.x + r.width; ++x) {
            if (x < 0 || y < 0 || x >= image.width || y >= image.height) {
                continue;
            }
            const unsigned char* p = &image.rgb[((size_t)y * (size_t)image.width + (size_t)x) * 3];
            for (int c = 0; c < 3; ++c) {
                sum[c] += p[c];
            }
            ++count;
        }
    }
    for (int c = 0; c < 3; ++c) {
        rgb[c] = count ? sum[c] / (double)count : 0.0;
    }
}

// Red must be bright enough and exceed blue by more than 25; green is not looked at. (194, 178,
// 128) passes, a grey of (100, 100, 100) does not.
bool is_sand_color(const unsigned char* p)
{
    return p[0] > 60 && p[0] > p[2] + 25;
}

bool drawn_box(const Image& image, const Rect& area, Rect* box, double* sandShare)
{
    // The programs clear to black outside what they draw; a channel above 8 is drawn.
    int left = area.x + area.width;
    // The box starts inside out, so the first drawn pixel sets all four edges.
    int right = area.x - 1;
    int top = area.y + area.height;
    int bottom = area.y - 1;
    long drawn = 0;
    long sand = 0;
    for (int y = std::max(area.y, 0); y < std::min(area.y + area.height, image.height); ++y) {
        for (int x = std::max(area.x, 0); x < std::min(area.x + area.width, image.width); ++x) {
            const unsigned char* p = &image.rgb[((size_t)y * (size_t)image.width + (size_t)x) * 3];
            if (std::max({p[0], p[1], p[2]}) <= 8) {
                continue;
            }
            left = std::min(left, x);
            right = std::max(right, x);
            top = std::min(top, y);
            bottom = std::max(bottom, y);
            ++drawn;
            sand += is_sand_color(p) ? 1 : 0;
        }
    }
    // Without a drawn pixel, box and sandShare keep their old values. Otherwise the box is
    // relative to area: pixels drawn from x 100 to 899 in an area starting at 100 give x 0 and
    // width 800.
    if (drawn == 0) {
        return false;
    }
    *box = Rect{left - area.x, top - area.y, right - left + 1, bottom - top + 1};
    *sandShare = (double)sand / (double)drawn;
    return true;
}

double changed_share(const Image& a, const Image& b, const Rect& area)
{
    long changed = 0;
    long total = 0;
    for (int y = area.y; y < area.y + area.height; ++y) {
        for (int x = area.x; x < area.x + area.width; ++x) {
            ++total;
            bool inA = x >= 0 && y >= 0 && x < a.width && y < a.height;
            bool inB = x >= 0 && y >= 0 && x < b.width && y < b.height;
            if (!inA || !inB) {
                // A pixel that only one image has counts as changed, one that neither has as
                // unchanged. Both stay in the total.
                changed += inA != inB ? 1 : 0;
                continue;
            }
            // The offsets are computed separately because the images may differ in width, which
            // puts the same pixel at different places.
            size_t at = ((size_t)y * (size_t)a.width + (size_t)x) * 3;
            size_t atB = ((size_t)y * (size_t)b.width + (size_t)x) * 3;
            changed += std::equal(&a.rgb[at], &a.rgb[at] + 3, &b.rgb[atB]) ? 0 : 1;
        }
    }
    return total ? (double)changed / (double)total : 0.0;
}
