// The real programs as a person runs them, each in a working directory of its own:
// broken shader files, no compositor, and whole runs with screenshots and a click on the
// window's close button.
#include "leak_check.h"
#include "screen_support.h"

#define GLFW_INCLUDE_NONE     // GLFW alone: a build machine need have no GL header
#include <GLFW/glfw3.h>
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

static const std::string kVert = "shaders/fullscreen.vert";
static const std::string kGradient = "shaders/gradient.frag";
static const std::string kStep = "shaders/sand_step.comp";
static const std::string kDisplay = "shaders/sand_display.frag";

static const std::string kValidVertex = "#version 430 core\nlayout(location = 0) in vec2 p;\nvoid main() { gl_Position = vec4(p, 0.0, 1.0); }\n";

static std::string compile_failed(const std::string& path)
{
    return "Shader compile failed (" + path + "):\n";
}

// A shader whose compile log runs far past 1023 characters.
static std::string many_errors()
{
    std::string source = "#version 430 core\nvoid main() {\n";
    for (int i = 0; i < 200; ++i) {
        source += "    undeclared_value_number_" + std::to_string(i) + " = 1.0;\n";
    }
    return source + "}\n";
}

struct BrokenCase {
    const char* name;
    const char* program;
    std::vector<std::pair<std::string, std::string>> files;     // path -> new contents
    std::vector<std::string> removed;
    std::string errStart;       // standard error after the [info] line begins with this
    std::string errEnd;         // ... and ends with this
    std::string errAbsent;      // ... and never mentions this
};

static void check_broken(const BrokenCase& c)
{
    SCOPED_TRACE(c.name);
    std::string dir = make_program_dir();
    for (const auto& [path, contents] : c.files) {
        write_file(dir + "/" + path, contents);
    }
    for (const std::string& path : c.removed) {
        std::filesystem::remove(dir + "/" + path);
    }
    ProgramResult result = run_program(c.program, dir, 30.0, {kNoLeakCheckAtExit1});
    EXPECT_EQ(result.status, 1);
    EXPECT_TRUE(starts_with_info_lines(result.out)) << result.out;
    EXPECT_EQ(std::count(result.out.begin(), result.out.end(), '\n'), 3) << result.out;
    ASSERT_EQ(result.err.rfind(kInfo + c.errStart, 0), 0u) << result.err;
    EXPECT_GE(result.err.size(), kInfo.size() + c.errStart.size() + c.errEnd.size());
    EXPECT_EQ(result.err.substr(result.err.size() - c.errEnd.size()), c.errEnd) << result.err;
    if (!c.errAbsent.empty()) {
        EXPECT_EQ(result.err.find(c.errAbsent), std::string::npos) << result.err;
    }
    remove_temp_dir(dir);
}

TEST(GradientQuad, ReportsEachBrokenShaderFileAndExits1)
{
    const BrokenCase cases[] = {
        {"missing vertex file", "gradient_quad", {}, {kVert},
         missing(kVert) + "Could not load vertex shader from '" + kVert + "'\n", "", kGradient},
        {"missing fragment file", "gradient_quad", {}, {kGradient},
         missing(kGradient) + "Could not load fragment shader from '" + kGradient + "'\n", "", "compile"},
        {"broken vertex and missing fragment: the missing file wins", "gradient_quad", {{kVert, kBrokenShader}}, {kGradient},
         missing(kGradient) + "Could not load fragment shader from '" + kGradient + "'\n", "", "compile"},
        {"both stages broken: only the vertex stage is reported", "gradient_quad",
         {{kVert, kBrokenShader}, {kGradient, kBrokenShader}}, {}, compile_failed(kVert), "\n", kGradient},
        {"empty fragment file", "gradient_quad", {{kGradient, ""}}, {}, compile_failed(kGradient), "\n", ""},
        {"garbage fragment file", "gradient_quad", {{kGradient, std::string("\x7f\x45\x4c\x46\x02\x01\xff\xfe", 8)}}, {},
         compile_failed(kGradient), "\n", ""},
        {"link failure names no file", "gradient_quad",
         {{kVert, "#version 430 core\nvoid helper() {}\n"}}, {}, "Program link failed:\n", "\n", "shaders/"},
    };
    for (const BrokenCase& c : cases) {
        check_broken(c);
    }
}

TEST(GradientQuad, CutsACompileLogAt1023Characters)
{
    std::string dir = make_program_dir();
    write_file(dir + "/" + kVert, many_errors());
    ProgramResult result = run_program("gradient_quad", dir, 30.0, {kNoLeakCheckAtExit1});
    EXPECT_EQ(result.status, 1);
    std::string head = kInfo + compile_failed(kVert);
    ASSERT_EQ(result.err.rfind(head, 0), 0u) << result.err;
    EXPECT_EQ(result.err.size(), head.size() + 1023 + 1);
    EXPECT_EQ(result.err.back(), '\n');
    remove_temp_dir(dir);
}

// A file that cannot be opened for reading even by root: the kernel's write-only setting
// that drops the page cache, whose permission check ignores root's override.
static const char* kUnreadable = "/proc/sys/vm/drop_caches";

TEST(GradientQuad, ADirectoryOrUnreadableFileIsAFileThatCannotBeLoaded)
{
    struct Case {
        const char* what;
        bool directory;         // the fragment file is a directory, else a link to the unreadable file
        bool vertexMissing;
        std::string reader;     // the reader's line; empty: any one line naming the fragment file
    };
    const std::string vertexTail = "Could not load vertex shader from '" + kVert + "'\n";
    const std::string fragmentTail = "Could not load fragment shader from '" + kGradient + "'\n";
    const Case cases[] = {
        {"a directory", true, false, ""},
        {"an unreadable file", false, false, missing(kGradient, EACCES)},
        // Were the fragment file opened at all, its own line would show.
        {"a missing vertex file: the fragment file is never opened", false, true, missing(kVert)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string dir = make_program_dir();
        std::filesystem::remove(dir + "/" + kGradient);
        if (c.directory) {
            std::filesystem::create_directory(dir + "/" + kGradient);
        } else {
            std::filesystem::create_symlink(kUnreadable, dir + "/" + kGradient);
        }
        if (c.vertexMissing) {
            std::filesystem::remove(dir + "/" + kVert);
        }
        ProgramResult result = run_program("gradient_quad", dir, 30.0, {kNoLeakCheckAtExit1});
        result.err = without_sanitizer_lines(result.err);
        EXPECT_EQ(result.status, 1);
        const std::string& tail = c.vertexMissing ? vertexTail : fragmentTail;
        ASSERT_GE(result.err.size(), kInfo.size() + tail.size()) << result.err;
        EXPECT_EQ(result.err.substr(result.err.size() - tail.size()), tail) << result.err;
        // Exactly one reader line sits between the [info] line and that one.
        std::string reader = result.err.substr(kInfo.size(), result.err.size() - kInfo.size() - tail.size());
        if (c.reader.empty()) {
            EXPECT_EQ(std::count(reader.begin(), reader.end(), '\n'), 1) << reader;
            EXPECT_NE(reader.find("'" + kGradient + "'"), std::string::npos) << reader;
        } else {
            EXPECT_EQ(reader, c.reader);
        }
        remove_temp_dir(dir);
    }
}

TEST(FallingSand, ReportsBrokenStepAndDisplayShadersAndExits1)
{
    const BrokenCase cases[] = {
        {"missing step shader", "falling_sand", {}, {kStep},
         missing(kStep) + "Could not load compute shader from '" + kStep + "'\n", "", ""},
        {"step shader does not compile", "falling_sand", {{kStep, kBrokenShader}}, {}, compile_failed(kStep), "\n", ""},
        {"step shader does not link", "falling_sand", {{kStep, "#version 430 core\nlayout(local_size_x = 16) in;\nvoid helper() {}\n"}},
         {}, "Compute program link failed (" + kStep + "):\n", "\n", ""},
        {"missing display shader", "falling_sand", {}, {kDisplay},
         missing(kDisplay) + "Could not load fragment shader from '" + kDisplay + "'\n", "", ""},
        {"display shader does not compile", "falling_sand", {{kDisplay, kBrokenShader}}, {},
         compile_failed(kDisplay), "\n", ""},
    };
    for (const BrokenCase& c : cases) {
        check_broken(c);
    }
}

TEST(Programs, WithNoCompositorTheBringUpFailsOnWaylandAlone)
{
    for (const char* program : {"gradient_quad", "falling_sand"}) {
        SCOPED_TRACE(program);
        std::string dir = make_program_dir();
        ProgramResult result = run_program(program, dir, 30.0, {"WAYLAND_DISPLAY=no-such-compositor"});
        EXPECT_EQ(result.status, 1);
        EXPECT_EQ(result.out, "");
        EXPECT_EQ(result.err, kInfo + "GLFW error 65544: Wayland: Failed to connect to display\n[fatal] glfwInit failed\n");
        remove_temp_dir(dir);
    }
}

// With GLFW's clock held (held_clock.cpp) falling_sand draws its first grid and no step.
static std::vector<std::string> held_clock_env()
{
    return preload_env(SAND_HELD_CLOCK);
}

// Starts a program and waits until its window shows; if none does, the program is stopped.
static bool start_with_window(const char* name, const std::string& dir, Program* program, Rect* titleBar,
                              const std::vector<std::string>& env = {})
{
    *program = start_program(name, dir, env);
    if (wait_for_window(20.0, titleBar)) {
        return true;
    }
    finish_program(program, 0.0);
    return false;
}

// A click on the close button ends the program with status 0, the three information lines
// on standard output and nothing on standard error but the bring-up's own line.
static void expect_clean_close(Program* program, const Rect& titleBar)
{
    ProgramResult result = close_by_click(program, titleBar);
    EXPECT_EQ(result.status, 0);
    EXPECT_TRUE(starts_with_info_lines(result.out)) << result.out;
    EXPECT_EQ(std::count(result.out.begin(), result.out.end(), '\n'), 3) << result.out;
    EXPECT_EQ(result.err, kInfo);
}

// Where warm sand colours are in a picture: their share and their mean row.
static void sand_pixels(const Image& image, const Rect& r, double* share, double* meanRow)
{
    long count = 0;
    double rows = 0;
    for (int y = r.y; y < r.y + r.height; ++y) {
        for (int x = r.x; x < r.x + r.width; ++x) {
            const unsigned char* p = &image.rgb[((size_t)y * (size_t)image.width + (size_t)x) * 3];
            if (is_sand_color(p)) {
                ++count;
                rows += y - r.y;
            }
        }
    }
    *share = (double)count / ((double)r.width * r.height);
    *meanRow = count ? rows / (double)count : 0.0;
}

TEST(GradientQuad, ShowsTheGradientAndExitsCleanlyOnAClose)
{
    std::string dir = make_program_dir();
    Program program;
    Rect bar;
    if (!start_with_window("gradient_quad", dir, &program, &bar)) {
        FAIL() << "no window appeared";
    }
    usleep(500 * 1000);
    Image screen = take_screenshot();
    save_png(screen, std::string(SAND_BUILD_DIR) + "/Testing/gradient_quad-test.png");
    Rect content = window_content(screen, bar, 600);
    EXPECT_EQ(content.width, 800);

    // Deep blue at the top, warm sand at the bottom, brightening smoothly in between.
    double top[3];
    double middle[3];
    double bottom[3];
    mean_color(screen, Rect{content.x + 100, content.y + 10, 600, 40}, top);
    mean_color(screen, Rect{content.x + 100, content.y + content.height / 2 - 20, 600, 40}, middle);
    mean_color(screen, Rect{content.x + 100, content.y + content.height - 50, 600, 40}, bottom);
    EXPECT_GT(top[2], top[0] + 20);
    EXPECT_GT(bottom[0], bottom[2] + 40);
    EXPECT_LT(top[0] + top[1] + top[2], middle[0] + middle[1] + middle[2]);
    EXPECT_LT(middle[0] + middle[1] + middle[2], bottom[0] + bottom[1] + bottom[2]);

    expect_clean_close(&program, bar);
    remove_temp_dir(dir);
}

TEST(FallingSand, SandFallsDownTheSquareCentredGridAndAClickCloses)
{
    // GLFW's clock is held until the first picture is taken: until then no step runs, so
    // the picture is the initial grid however long the screenshots take.
    std::string dir = make_program_dir();
    Program program;
    Rect bar;
    if (!start_with_window("falling_sand", dir, &program, &bar, held_clock_env())) {
        FAIL() << "no window appeared";
    }
    // With the clock held the picture stands still once drawn, so two screenshots alike
    // show it whole: not a frame half presented, nor a window still appearing.
    Image first;
    Rect content;
    double firstShare = 0;
    double firstRow = 0;
    std::vector<unsigned char> before;
    for (int i = 0; i < 100; ++i) {
        first = take_screenshot();
        content = window_content(first, bar, 800);
        sand_pixels(first, content, &firstShare, &firstRow);
        if (firstShare >= 0.1 && first.rgb == before) {
            break;
        }
        before = first.rgb;
    }
    if (firstShare <= 0.1) {
        finish_program(&program, 0.0);
        FAIL() << "no sand in sight";
    }
    // The first third of the grid's rows, random: the top third of the picture, whose fine
    // cells average to a sandy colour, and not one grain below it.
    double lowerShare = 0;
    double lowerRow = 0;
    sand_pixels(first, Rect{content.x, content.y + 280, content.width, content.height - 280}, &lowerShare, &lowerRow);
    EXPECT_NEAR(firstShare, 1.0 / 3, 0.03);
    EXPECT_NEAR(firstRow, 800.0 / 6, 15);
    EXPECT_EQ(lowerShare, 0.0);

    // Then the clock runs, and the second picture is taken once the sand has fallen a good
    // way; a loaded machine only makes that take longer.
    ASSERT_EQ(kill(program.pid, SIGUSR1), 0);
    Image second;
    double secondShare = 0;
    double secondRow = 0;
    for (int i = 0; i < 100 && secondRow < firstRow + 100; ++i) {
        usleep(200 * 1000);
        second = take_screenshot();
        sand_pixels(second, content, &secondShare, &secondRow);
    }
    save_png(second, std::string(SAND_BUILD_DIR) + "/Testing/falling_sand-test.png");
    EXPECT_GT(secondShare, 0.1);
    EXPECT_GT(secondRow, firstRow + 100) << "the sand did not fall";

    // An 800 x 800 window: the square grid fills it exactly, so no clear colour shows at
    // its edges, and empty cells are dark but not black.
    EXPECT_EQ(content.width, 800);
    EXPECT_EQ(content.height, 800);
    for (const Image* image : {&first, &second}) {
        for (const Rect& edge : {Rect{content.x + 2, content.y + 400, 4, 4}, Rect{content.x + 794, content.y + 400, 4, 4},
                                 Rect{content.x + 400, content.y + 2, 4, 4}, Rect{content.x + 400, content.y + 794, 4, 4}}) {
            double rgb[3];
            mean_color(*image, edge, rgb);
            EXPECT_GT(rgb[0] + rgb[1] + rgb[2], 20.0) << edge.x << ", " << edge.y;
        }
    }

    expect_clean_close(&program, bar);
    remove_temp_dir(dir);
}

// What reached a program's window, from the lines the window_events module writes.
struct WindowEvents {
    size_t frames = 0;
    size_t scrolls = 0;
    std::set<int> keys;
    std::set<int> buttons;
};

static WindowEvents read_window_events(const std::string& path)
{
    WindowEvents seen;
    std::ifstream file(path);
    int value = 0;
    for (std::string word; file >> word;) {
        if (word == "frame") {
            ++seen.frames;
        } else if (word == "scroll") {
            ++seen.scrolls;
        } else if (word == "key" && file >> value) {
            seen.keys.insert(value);
        } else if (word == "button" && file >> value) {
            seen.buttons.insert(value);
        }
    }
    return seen;
}

// Real input through the session reaches the program, which neither stops nor stops
// drawing; only the close request ends it, with status 0 and its usual output.
static void expect_input_changes_nothing(const char* name, int contentHeight, std::vector<std::string> env)
{
    SCOPED_TRACE(name);
    std::string dir = make_program_dir();
    std::string events = dir + "/window-events";
    env.push_back("SAND_WINDOW_EVENTS=" + events);
    Program program = start_program(name, dir, env);
    ProgramResult seen{-1, "", ""};
    Rect bar;
    bool shown = false;
    for (int i = 0; i < 100 && !shown; ++i) {
        shown = drain_program(&program, &seen, 0.2) && find_window(take_screenshot(), &bar);
    }
    if (!shown) {
        finish_program(&program, 0.0);
        FAIL() << "no window appeared";
    }
    Rect content = window_content(take_screenshot(), bar, contentHeight);

    size_t framesBefore = read_window_events(events).frames;
    send_input_inside(content);
    // Drawing goes on: new frames keep coming after all the input.
    size_t framesAfterInput = read_window_events(events).frames;
    bool running = true;
    for (int i = 0; i < 300 && running && read_window_events(events).frames < framesAfterInput + 5; ++i) {
        running = drain_program(&program, &seen, 0.1);
    }
    WindowEvents seenEvents = read_window_events(events);
    EXPECT_TRUE(running) << "the program ended on input";
    EXPECT_EQ(waitpid(program.pid, nullptr, WNOHANG), 0) << "the program ended on input";
    EXPECT_GE(seenEvents.frames, framesAfterInput + 5) << "no new frames after the input";
    EXPECT_GT(framesAfterInput, framesBefore);
    // The input did arrive: the four keys, both buttons, the wheel.
    EXPECT_EQ(seenEvents.keys, (std::set<int>{GLFW_KEY_ESCAPE, GLFW_KEY_Q, GLFW_KEY_SPACE, GLFW_KEY_ENTER}));
    EXPECT_EQ(seenEvents.buttons, (std::set<int>{GLFW_MOUSE_BUTTON_LEFT, GLFW_MOUSE_BUTTON_RIGHT}));
    EXPECT_GE(seenEvents.scrolls, 1u);

    // The close request ends it.
    for (int attempt = 0; attempt < 5 && running; ++attempt) {
        click_close_button(bar);
        running = drain_program(&program, &seen, 3.0);
    }
    ProgramResult rest = finish_program(&program, 10.0);
    EXPECT_EQ(rest.status, 0);
    std::string out = seen.out + rest.out;
    EXPECT_TRUE(starts_with_info_lines(out)) << out;
    EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 3) << out;
    EXPECT_EQ(seen.err + rest.err, kInfo);
    remove_temp_dir(dir);
}

TEST(Programs, KeysClicksAndTheWheelChangeNothingAndOnlyACloseEnds)
{
    expect_input_changes_nothing("gradient_quad", 600, preload_env(SAND_WINDOW_EVENTS));
    // With its clock held falling_sand draws as fast as gradient_quad; stepping is shown above.
    expect_input_changes_nothing("falling_sand", 800, preload_env(SAND_HELD_CLOCK ":" SAND_WINDOW_EVENTS));
}
