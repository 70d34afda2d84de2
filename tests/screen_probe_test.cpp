// support/screen_probe, the command the desktop check reads its screenshots with, asked
// about real screenshots of the programs' windows in the headless session: the title bar,
// what the window shows, how much changed between two pictures, and the close click.
#include "screen_support.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

// The probe's answer to ARGS (its standard output) and its exit status.
static std::string probe(const std::string& args, int* status = nullptr)
{
    std::string command = std::string(SAND_SCREEN_PROBE) + " " + args;
    FILE* pipe = popen(command.c_str(), "r");
    std::string out;
    if (!pipe) {
        return out;
    }
    char buffer[256];
    size_t n = 0;
    while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) {
        out.append(buffer, n);
    }
    int raw = pclose(pipe);
    if (status) {
        *status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    }
    return out;
}

static std::vector<double> numbers(const std::string& text)
{
    std::istringstream in(text);
    std::vector<double> values;
    double v = 0;
    while (in >> v) {
        values.push_back(v);
    }
    return values;
}

static std::string rect_args(const Rect& r)
{
    return std::to_string(r.x) + " " + std::to_string(r.y) + " " + std::to_string(r.width) + " " +
           std::to_string(r.height);
}

// A screenshot of the session's screen saved as a PNG in `dir`, the way the check has them.
static std::string shot(const std::string& dir, const std::string& name)
{
    std::string path = dir + "/" + name + ".png";
    save_png(take_screenshot(), path);
    return path;
}

// Shots until two in a row are alike: a window fully drawn, standing still.
static std::string still_shot(const std::string& dir, const std::string& name)
{
    std::string path;
    std::vector<unsigned char> before;
    for (int i = 0; i < 100; ++i) {
        Image screen = take_screenshot();
        if (screen.width > 0 && screen.rgb == before) {
            path = dir + "/" + name + ".png";
            save_png(screen, path);
            break;
        }
        before = screen.rgb;
        usleep(200 * 1000);
    }
    return path;
}

// With GLFW's clock held (held_clock.cpp) falling_sand draws its first grid and no step.
static std::vector<std::string> held_clock_env()
{
    return preload_env(SAND_HELD_CLOCK);
}

struct WindowCase {
    const char* program;
    int contentHeight;      // the window's own size: 800 wide, this high
    double minSand;         // the share of the drawn pixels that are sand, at least ...
    double maxSand;         // ... and at most
};

// Each program's window, standing still: the probe finds its bar, sees the content fill the
// window below it, and clicks it closed. falling_sand's first grid has sand in its top third
// (its clock held); gradient_quad's gradient warms to sand towards the bottom.
TEST(ScreenProbe, FindsEachWindowItsContentAndClosesIt)
{
    const WindowCase cases[] = {
        {"falling_sand", 800, 0.28, 0.38},
        {"gradient_quad", 600, 0.2, 0.8},
    };
    for (const WindowCase& c : cases) {
        SCOPED_TRACE(c.program);
        std::string dir = make_program_dir();
        std::string shots = make_temp_dir();
        Program program = start_program(c.program, dir, held_clock_env());
        Rect seen;
        ASSERT_TRUE(wait_for_window(30.0, &seen)) << "no window appeared";
        std::string png = still_shot(shots, "window");
        ASSERT_FALSE(png.empty()) << "the screen never stood still";

        std::vector<double> bar = numbers(probe("bar " + png));
        ASSERT_EQ(bar.size(), 4u) << "no title bar found";
        EXPECT_EQ(bar[2], 800) << "the bar spans the window";
        EXPECT_GT(bar[3], 10);
        Rect titleBar{(int)bar[0], (int)bar[1], (int)bar[2], (int)bar[3]};

        // The window's content below the bar is drawn to its very edges; a band reaching
        // into the desktop beside it is not.
        Rect content{titleBar.x, titleBar.y + titleBar.height, 800, c.contentHeight};
        std::vector<double> box = numbers(probe("content " + png + " " + rect_args(content)));
        ASSERT_EQ(box.size(), 5u);
        EXPECT_EQ(box[0], 0);
        EXPECT_EQ(box[1], 0);
        EXPECT_EQ(box[2], 800);
        EXPECT_EQ(box[3], c.contentHeight);
        EXPECT_GE(box[4], c.minSand);
        EXPECT_LE(box[4], c.maxSand);

        // A click can get lost on a busy screen; a person clicks again, and so does this.
        int exitStatus = -1;
        for (int attempt = 0; attempt < 5 && exitStatus < 0; ++attempt) {
            int status = -1;
            EXPECT_EQ(probe("close " + rect_args(titleBar), &status), "");
            EXPECT_EQ(status, 0);
            for (int i = 0; i < 30 && exitStatus < 0; ++i) {
                int raw = 0;
                if (waitpid(program.pid, &raw, WNOHANG) == program.pid) {
                    exitStatus = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
                } else {
                    usleep(100 * 1000);
                }
            }
        }
        finish_program(&program, exitStatus < 0 ? 0.0 : 1.0);
        EXPECT_EQ(exitStatus, 0) << "the probe's clicks did not close the window";

        // Gone from the screen, so no bar is found any more.
        std::string after = still_shot(shots, "closed");
        ASSERT_FALSE(after.empty());
        EXPECT_EQ(probe("bar " + after), "");
        remove_temp_dir(shots);
        remove_temp_dir(dir);
    }
}

// Two shots of a grid standing still differ nowhere; once the clock runs and the sand falls,
// a good part of the window changes between two shots. Outside the window nothing changes.
TEST(ScreenProbe, ReportsChangeOnlyWhereTheSandFalls)
{
    std::string dir = make_program_dir();
    std::string shots = make_temp_dir();
    Program program = start_program("falling_sand", dir, held_clock_env());
    Rect titleBar;
    ASSERT_TRUE(wait_for_window(30.0, &titleBar)) << "no window appeared";
    std::string still = still_shot(shots, "still");
    ASSERT_FALSE(still.empty());
    std::string again = shot(shots, "again");
    Rect content{titleBar.x, titleBar.y + titleBar.height, 800, 800};
    EXPECT_EQ(numbers(probe("change " + still + " " + again + " " + rect_args(content))), std::vector<double>{0.0});

    ASSERT_EQ(kill(program.pid, SIGUSR1), 0);
    double changed = 0;
    std::string falling;
    for (int i = 0; i < 50 && changed < 0.05; ++i) {
        usleep(300 * 1000);
        falling = shot(shots, "falling");
        std::vector<double> answer = numbers(probe("change " + still + " " + falling + " " + rect_args(content)));
        ASSERT_EQ(answer.size(), 1u);
        changed = answer[0];
    }
    EXPECT_GE(changed, 0.05) << "the falling sand changed too little of the window";
    EXPECT_LE(changed, 1.0);
    // The strip of desktop under the window stays as it was.
    Rect below{content.x, content.y + content.height + 5, 800, 20};
    EXPECT_EQ(numbers(probe("change " + still + " " + falling + " " + rect_args(below))), std::vector<double>{0.0});

    finish_program(&program, 0.0);
    remove_temp_dir(shots);
    remove_temp_dir(dir);
}

// Wrong arguments and a file that is no PNG: status 2, no answer.
TEST(ScreenProbe, RefusesWhatItCannotRead)
{
    std::string dir = make_temp_dir();
    std::string notPng = dir + "/not.png";
    FILE* f = fopen(notPng.c_str(), "w");
    ASSERT_NE(f, nullptr);
    fputs("not a picture\n", f);
    fclose(f);
    const char* cases[] = {"", "bar", "bar /nonexistent.png", "content x 0 0 1 1",
                           "content /nonexistent.png 0 0 0 1"};
    for (const char* args : cases) {
        SCOPED_TRACE(args);
        int status = -1;
        EXPECT_EQ(probe(std::string(args) + " 2>/dev/null", &status), "");
        EXPECT_EQ(status, 2);
    }
    int status = -1;
    EXPECT_EQ(probe("bar " + notPng + " 2>/dev/null", &status), "");
    EXPECT_EQ(status, 2);
    remove_temp_dir(dir);
}
