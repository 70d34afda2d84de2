// Helpers the tests share (see test_support.h).
#include "test_support.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#ifndef SAND_BUILD_DIR
#error "SAND_BUILD_DIR must name the build tree"
#endif

namespace fs = std::filesystem;

// Hands back a fresh directory that the caller owns and gives to remove_temp_dir. mkdtemp writes
// the chosen name over the X's in place, so the pattern has to be a writable array.
std::string make_temp_dir()
{
    char pattern[] = "/tmp/sand-test.XXXXXX";
    if (!mkdtemp(pattern)) {
        perror("mkdtemp");
        abort();
    }
    return pattern;
}

void remove_temp_dir(const std::string& dir)
{
    std::error_code ignored;
    // Unreadable files and folders made by a test must not stop the clean-up.
    for (auto& entry : fs::recursive_directory_iterator(dir, ignored)) {
        // The walk opens a folder when it moves on from that folder's entry, so the rights added
        // here take effect before its contents are listed.
        fs::permissions(entry.path(), fs::perms::owner_all, fs::perm_options::add, ignored);
    }
    fs::remove_all(dir, ignored);
}

void write_file(const std::string& path, const std::string& bytes)
{
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    // The length comes from the string's size, so a NUL byte inside the text is written like the
    // rest.
    file.write(bytes.data(), (std::streamsize)bytes.size());
}

// A file that cannot be opened reads as an empty string, the same as an empty file.
std::string read_file(const std::string& path)
{
    std::ifstream file(path, std::ios::binary);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

std::string build_shader_dir()
{
    return std::string(SAND_BUILD_DIR) + "/shaders";
}

// The caller gets its own copy of the shaders, so a test can change or delete them without
// touching the build tree, and removes the directory afterwards.
std::string make_program_dir()
{
    std::string dir = make_temp_dir();
    fs::copy(build_shader_dir(), dir + "/shaders", fs::copy_options::recursive);
    return dir;
}

std::string step_shader_with_local_size(const std::string& dir, int localSizeX, int localSizeY)
{
    // The shipped text with only its layout line replaced, so the variant keeps whatever
    // the shader does today.
    static const std::regex layout(R"(layout\s*\(\s*local_size_x[^)]*\)\s*in\s*;)");
    std::string source = read_file(build_shader_dir() + "/sand_step.comp");
    // Without a match, regex_replace would return the source unchanged and the variant would carry
    // the wrong size under its name, so an empty path is returned instead. Sizes 8 and 4 give
    // sand_step_8x4.comp.
    if (!std::regex_search(source, layout)) {
        return "";
    }
    std::string replacement = "layout(local_size_x = " + std::to_string(localSizeX) +
                              ", local_size_y = " + std::to_string(localSizeY) + ", local_size_z = 1) in;";
    std::string path = dir + "/sand_step_" + std::to_string(localSizeX) + "x" + std::to_string(localSizeY) + ".comp";
    write_file(path, std::regex_replace(source, layout, replacement, std::regex_constants::format_first_only));
    return path;
}

Program start_program(const std::string& name, const std::string& workDir,
                      const std::vector<std::string>& env)
{
    std::string exe = std::string(SAND_BUILD_DIR) + "/" + name;
    int outPipe[2];
    int errPipe[2];
    // Close-on-exec keeps these descriptors out of the started program and of others started
    // later; a stray write end held elsewhere would keep the stream from ending. The copies dup2
    // makes on 1 and 2 lack the flag and survive the exec.
    if (pipe2(outPipe, O_CLOEXEC) != 0 || pipe2(errPipe, O_CLOEXEC) != 0) {
        perror("pipe2");
        abort();
    }
    fflush(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
        dup2(outPipe[1], 1);
        dup2(errPipe[1], 2);
        if (chdir(workDir.c_str()) != 0) {
            // _exit leaves out the exit handlers and stream buffers inherited from the test
            // process. The codes 126 (no working directory) and 127 (no exec) reach the test as
            // the program's status.
            _exit(126);
        }
        for (const std::string& entry : env) {
            // putenv keeps the pointer it is given, hence the copy. Entries add to the inherited
            // environment or replace a variable of the same name.
            putenv(strdup(entry.c_str()));
        }
        execl(exe.c_str(), exe.c_str(), (char*)nullptr);
        _exit(127);
    }
    // The parent has to drop its write ends, or reading would not see the end of the streams after
    // the program exits.
    close(outPipe[1]);
    close(errPipe[1]);
    return Program{pid, outPipe[0], errPipe[0]};
}

static double now_seconds()
{
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (double)t.tv_sec + (double)t.tv_nsec * 1e-9;
}

// Reads both of the program's streams into out and err until `deadline` or until both have
// ended; an ended stream's descriptor is closed and set to -1. Returns how many are open.
static int read_streams(Program* program, std::string* out, std::string* err, double deadline)
{
    // Both streams are served together, because a program blocked on one full pipe would not get
    // on to finish the other. Pointers to the fields let the caller see which descriptors have
    // been closed.
    int* fds[2] = {&program->outFd, &program->errFd};
    std::string* sinks[2] = {out, err};
    for (;;) {
        // poll skips an entry with a negative descriptor, so a stream that has ended can stay in
        // the array.
        pollfd polled[2] = {{*fds[0], POLLIN, 0}, {*fds[1], POLLIN, 0}};
        int open = (*fds[0] >= 0) + (*fds[1] >= 0);
        double left = deadline - now_seconds();
        if (open == 0 || left <= 0) {
            return open;
        }
        // Adding 1 rounds the wait up: with 0.0004 s left the product truncates to 0, and the loop
        // would spin instead of sleeping 1 ms. A timeout or an interrupted call goes round again
        // to check the deadline.
        if (poll(polled, 2, (int)(left * 1000) + 1) <= 0) {
            continue;
        }
        for (int i = 0; i < 2; ++i) {
            // POLLHUP can come without POLLIN once the writer is gone; the read is still needed to
            // get the 0 that marks the end.
            if (*fds[i] < 0 || !(polled[i].revents & (POLLIN | POLLHUP | POLLERR))) {
                continue;
            }
            char buffer[4096];
            ssize_t n = read(*fds[i], buffer, sizeof buffer);
            if (n > 0) {
                sinks[i]->append(buffer, (size_t)n);
            } else {
                close(*fds[i]);
                *fds[i] = -1;
            }
        }
    }
}

// Appends to the sink without reaping the program; true means a stream is still open. Text taken
// here is gone from the pipes, so a later finish_program returns just what follows it.
bool drain_program(Program* program, ProgramResult* sink, double seconds)
{
    return read_streams(program, &sink->out, &sink->err, now_seconds() + seconds) > 0;
}

// Waits for both streams to end, then reaps the program. The status is the exit code, 128 plus the
// signal number for a death by signal, or -1 when the time ran out and the program was killed
// here.
ProgramResult finish_program(Program* program, double timeoutSeconds)
{
    ProgramResult result{-1, "", ""};
    bool killed = false;
    if (read_streams(program, &result.out, &result.err, now_seconds() + timeoutSeconds) > 0) {
        kill(program->pid, SIGKILL);
        killed = true;
        // Output written before the kill is still in the pipes; this collects it and closes the
        // descriptors.
        read_streams(program, &result.out, &result.err, now_seconds() + 3600.0);
    }
    int status = 0;
    waitpid(program->pid, &status, 0);
    // Checked first so that a timeout stays distinct from a SIGKILL sent by something else, which
    // gives 128 + 9 = 137.
    if (killed) {
        result.status = -1;
    } else if (WIFEXITED(status)) {
        result.status = WEXITSTATUS(status);
    } else if (WIFSIGNALED(status)) {
        result.status = 128 + WTERMSIG(status);
    }
    program->pid = -1;
    return result;
}

ProgramResult run_program(const std::string& name, const std::string& workDir,
                          double timeoutSeconds, const std::vector<std::string>& env)
{
    Program program = start_program(name, workDir, env);
    return finish_program(&program, timeoutSeconds);
}

static std::string session_display()
{
    const char* display = getenv("SESSION_DISPLAY");
    if (!display) {
        fprintf(stderr, "SESSION_DISPLAY is not set: run the test inside scripts/wayland_session.sh\n");
        abort();
    }
    return display;
}

// Any failure, from the commands not starting to a short read of the pixels, gives an empty image,
// in which find_window finds nothing.
Image take_screenshot()
{
    Image image;
    std::string command = "xwd -root -silent -display " + session_display() + " | convert xwd:- ppm:-";
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) {
        return image;
    }
    // P6, then width, height and maximum value, with '#' comment lines allowed between.
    int header[3] = {0, 0, 0};
    bool ok = fgetc(pipe) == 'P' && fgetc(pipe) == '6';
    for (int i = 0; ok && i < 3; ++i) {
        int c = fgetc(pipe);
        while (c == '#' || isspace(c)) {
            if (c == '#') {
                while (c != '\n' && c != EOF) {
                    c = fgetc(pipe);
                }
            }
            c = fgetc(pipe);
        }
        // The character that ended the skipping is the number's first digit; without putting it
        // back, a width of 640 would be read as 40.
        ungetc(c, pipe);
        ok = fscanf(pipe, "%d", &header[i]) == 1;
    }
    // Exactly one whitespace byte separates the header from the pixels. Skipping more could
    // swallow pixel bytes that happen to be 10 or 32. A maximum of 255 means one byte per channel.
    ok = ok && header[2] == 255 && isspace(fgetc(pipe));
    if (ok) {
        image.width = header[0];
        image.height = header[1];
        image.rgb.resize((size_t)image.width * (size_t)image.height * 3);
        if (fread(image.rgb.data(), 1, image.rgb.size(), pipe) != image.rgb.size()) {
            image = Image{};
        }
    }
    pclose(pipe);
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
    pclose(pipe);
}

// The title bar that the window decorations draw: a near-black band.
static bool is_title_bar(const unsigned char* p)
{
    // The channels may lie in 5..11, 4..10 and 3..9, so pure black does not count as part of the
    // bar.
    return std::abs(p[0] - 8) <= 3 && std::abs(p[1] - 7) <= 3 && std::abs(p[2] - 6) <= 3;
}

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
        // x goes one past the last column, where bar is false without reading a pixel, so that a
        // run touching the right edge is closed and measured too.
        for (int x = 0; x <= screen.width; ++x) {
            bool bar = x < screen.width && is_title_bar(row + x * 3);
            if (bar && runStart < 0) {
                runStart = x;
            } else if (!bar && runStart >= 0) {
                // The strict comparison keeps the leftmost of equally long runs.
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
            // The band grows until the first row without a long run, so a lower band is ignored.
            // Rows 40 to 65 give a height of 65 - 40 + 1 = 26.
            bottom = y;
        } else if (top >= 0) {
            break;
        }
    }
    if (top < 0) {
        return false;
    }
    *titleBar = Rect{left, top, right - left, bottom - top + 1};
    return true;
}

Rect window_content(const Image& screen, const Rect& titleBar, int contentHeight)
{
    int top = titleBar.y + titleBar.height;
    // With the bar ending at row 40 of a 720-row screen, a content height of 700 is cut to 680.
    int height = std::min(contentHeight, screen.height - top);
    return Rect{titleBar.x, top, titleBar.width, height};
}

// A failed screenshot counts as no window yet and is retried. The deadline is checked between
// screenshots, so the call can overrun it by the last one, and titleBar is left alone on failure.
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
    // The prefix sets DISPLAY for this one command and leaves the test's own environment as it is.
    std::string display = "DISPLAY=" + session_display() + " ";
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
        // Multiplying before dividing makes the last step land exactly on x. For x = 1000 the
        // stops are 1150, 1100, 1050 and 1000.
        int stepX = 1200 + (x - 1200) * i / 4;
        xdotool("mousemove " + std::to_string(stepX) + " " + std::to_string(y));
        usleep(60 * 1000);
    }
    usleep(400 * 1000);
    xdotool("mousedown 1");
    usleep(80 * 1000);
    xdotool("mouseup 1");
}

// Makes up to five clicks, each followed by about three seconds of polling for the exit.
ProgramResult close_by_click(Program* program, const Rect& titleBar)
{
    for (int attempt = 0; attempt < 5; ++attempt) {
        click_close_button(titleBar);
        for (int i = 0; i < 30; ++i) {
            int status = 0;
            if (waitpid(program->pid, &status, WNOHANG) == program->pid) {
                // Already reaped here, so hand over the status directly.
                Program done = *program;
                // finish_program's own waitpid finds no child left and its status stays 0, so the
                // real one is filled in below. It works on a copy: the caller's Program keeps its
                // old pid and descriptors and must not be used again.
                ProgramResult result = finish_program(&done, 10.0);
                result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
                return result;
            }
            usleep(100 * 1000);
        }
    }
    // No click took: the program gets one more second, then is killed and reported as -1.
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
    // X reports a turn of the wheel as a press of button 4 or 5, so one loop covers clicks and
    // wheel.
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

void mean_color(const Image& image, const Rect& r, double rgb[3])
{
    double sum[3] = {0, 0, 0};
    long count = 0;
    for (int y = r.y; y < r.y + r.height; ++y) {
        for (int x = r.x; x < r.x + r.width; ++x) {
            // Pixels outside the image are left out of the count as well as the sum, so a
            // rectangle partly off the screen yields the mean of its visible part; one wholly
            // outside yields 0 for each channel.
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

// `error` is an errno value: ENOENT for a.frag gives "Failed to open 'a.frag': No such file or
// directory" and a newline.
std::string missing(const std::string& path, int error)
{
    return "Failed to open '" + path + "': " + strerror(error) + "\n";
}

bool starts_with_info_lines(const std::string& out)
{
    static const std::regex info("Renderer: [^\n]+\nOpenGL:   [^\n]+\nGLSL:     [^\n]+\n");
    // match_continuous ties the match to the start of the text, while further output may follow
    // the three lines.
    return std::regex_search(out, info, std::regex_constants::match_continuous);
}

std::string without_sanitizer_lines(const std::string& text)
{
    std::string kept;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        // `end` goes past the newline, so a line is kept or dropped together with it; a last line
        // without one runs to the end of the text. "a\n==12==x\nb" becomes "a\nb".
        end = end == std::string::npos ? text.size() : end + 1;
        if (text.compare(start, 2, "==") != 0) {
            kept.append(text, start, end - start);
        }
        start = end;
    }
    return kept;
}
