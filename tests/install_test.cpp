// `cmake --install` of this build into a fresh prefix, and the installed programs started
// through their launchers the way a menu or a shell starts them: the files and where they
// go, the launcher's working directory, its failures, a reinstall over an older install
// and the uninstaller.
#include "leak_check.h"
#include "screen_support.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

namespace fs = std::filesystem;

static const std::string kBin = SAND_INSTALL_BINDIR;
static const std::string kPrograms = SAND_INSTALL_PROGRAM_DIR;
static const std::string kData = SAND_INSTALL_DATA_DIR;
static const std::string kShare = SAND_INSTALL_DATAROOT;

// Runs a shell command; its status, with its output for the failure message.
static int run_command(const std::string& command, std::string* output)
{
    output->clear();
    FILE* pipe = popen((command + " 2>&1").c_str(), "r");
    if (!pipe) {
        return -1;
    }
    char buffer[4096];
    size_t n = 0;
    while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) {
        output->append(buffer, n);
    }
    int status = pclose(pipe);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

static std::string shell_quoted(const std::string& text)
{
    std::string out = "'";
    for (char c : text) {
        out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    }
    return out + "'";
}

// Installs this build into `prefix`; false (with cmake's output) if it failed.
static testing::AssertionResult install_into(const std::string& prefix)
{
    std::string output;
    int status = run_command(shell_quoted(SAND_CMAKE_COMMAND) + " --install " + shell_quoted(SAND_BUILD_DIR) +
                             " --prefix " + shell_quoted(prefix), &output);
    if (status != 0) {
        return testing::AssertionFailure() << "cmake --install exited " << status << ":\n" << output;
    }
    return testing::AssertionSuccess();
}

// Every file and link under `root`, as paths relative to it, sorted.
static std::vector<std::string> files_under(const std::string& root)
{
    std::vector<std::string> files;
    std::error_code ignored;
    for (auto& entry : fs::recursive_directory_iterator(root, ignored)) {
        if (!entry.is_directory(ignored) || entry.is_symlink(ignored)) {
            files.push_back(fs::relative(entry.path(), root).string());
        }
    }
    std::sort(files.begin(), files.end());
    return files;
}

static std::vector<std::string> source_shaders()
{
    std::vector<std::string> names;
    for (auto& entry : fs::directory_iterator(std::string(SAND_SOURCE_DIR) + "/shaders")) {
        names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

// What one install of this build puts under its prefix.
static std::vector<std::string> expected_files()
{
    std::vector<std::string> files = {
        kBin + "/falling_sand",
        kBin + "/gradient_quad",
        kPrograms + "/falling_sand",
        kPrograms + "/gradient_quad",
        kShare + "/applications/falling-sand.desktop",
        kShare + "/applications/gradient-quad.desktop",
        kShare + "/icons/hicolor/scalable/apps/falling-sand.svg",
        kShare + "/icons/hicolor/scalable/apps/gradient-quad.svg",
        kShare + "/man/man1/falling_sand.1.gz",
        kShare + "/man/man1/gradient_quad.1.gz",
        kShare + "/metainfo/io.github.falling_sand.FallingSand.metainfo.xml",
        kShare + "/doc/falling-sand/copyright",
        kShare + "/doc/falling-sand/changelog.gz",
        kData + "/installed-files",
        kData + "/uninstall.sh",
    };
    for (const std::string& name : source_shaders()) {
        files.push_back(kData + "/shaders/" + name);
    }
    if (SAND_PRIVATE_GLFW) {
        files.push_back(SAND_INSTALL_PRIVATE_LIB_DIR "/libglfw.so.3");
    }
    std::sort(files.begin(), files.end());
    return files;
}

// A fresh prefix inside the build tree: start_program runs paths relative to it.
class Install : public testing::Test {
protected:
    void SetUp() override
    {
        char pattern[] = SAND_BUILD_DIR "/install-test.XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr) << strerror(errno);
        prefix_ = pattern;
        relative_ = fs::relative(prefix_, SAND_BUILD_DIR).string();
        ASSERT_TRUE(install_into(prefix_));
    }
    void TearDown() override
    {
        if (!prefix_.empty()) {
            remove_temp_dir(prefix_);
        }
    }
    // A launcher's path as start_program takes it.
    std::string launcher(const std::string& program) const { return relative_ + "/" + kBin + "/" + program; }

    std::string prefix_;
    std::string relative_;
};

TEST_F(Install, PutsEachFileInItsPlaceAndRecordsThem)
{
    EXPECT_EQ(files_under(prefix_), expected_files());

    // The shaders are this build's own, byte for byte.
    for (const std::string& name : source_shaders()) {
        EXPECT_EQ(read_file(prefix_ + "/" + kData + "/shaders/" + name),
                  read_file(std::string(SAND_SOURCE_DIR) + "/shaders/" + name)) << name;
    }
    for (const char* path : {"/falling_sand", "/gradient_quad"}) {
        EXPECT_EQ(access((prefix_ + "/" + kBin + path).c_str(), X_OK), 0) << path;
        EXPECT_EQ(access((prefix_ + "/" + kPrograms + path).c_str(), X_OK), 0) << path;
    }

    // The record names every other installed file, and nothing else.
    std::vector<std::string> recorded;
    std::string record = read_file(prefix_ + "/" + kData + "/installed-files");
    std::regex line("[^\n]+");
    for (auto it = std::sregex_iterator(record.begin(), record.end(), line); it != std::sregex_iterator(); ++it) {
        recorded.push_back(it->str());
    }
    std::sort(recorded.begin(), recorded.end());
    std::vector<std::string> others = expected_files();
    others.erase(std::find(others.begin(), others.end(), kData + "/installed-files"));
    EXPECT_EQ(recorded, others);
}

// Each menu entry passes the freedesktop check and names a launcher and an icon of the install.
TEST_F(Install, MenuEntriesAreValidAndNameTheLauncherAndIcon)
{
    struct Entry {
        const char* file;
        const char* exec;
        const char* icon;
    };
    for (const Entry& e : {Entry{"falling-sand.desktop", "falling_sand", "falling-sand"},
                           Entry{"gradient-quad.desktop", "gradient_quad", "gradient-quad"}}) {
        std::string path = prefix_ + "/" + kShare + "/applications/" + e.file;
        std::string output;
        EXPECT_EQ(run_command("desktop-file-validate " + shell_quoted(path), &output), 0) << e.file << ":\n" << output;
        EXPECT_EQ(output, "") << e.file;
        std::string text = read_file(path);
        for (const char* key : {"Name=", "Comment=", "Categories="}) {
            EXPECT_NE(text.find(std::string("\n") + key), std::string::npos) << e.file << " lacks " << key;
        }
        EXPECT_NE(text.find(std::string("\nExec=") + e.exec + "\n"), std::string::npos) << e.file;
        EXPECT_NE(text.find(std::string("\nIcon=") + e.icon + "\n"), std::string::npos) << e.file;
        EXPECT_TRUE(fs::exists(prefix_ + "/" + kBin + "/" + e.exec)) << e.file;
        std::string icon = prefix_ + "/" + kShare + "/icons/hicolor/scalable/apps/" + e.icon + ".svg";
        EXPECT_NE(read_file(icon).find("<svg"), std::string::npos) << icon;
    }
}

// Started from a folder whose own shaders/ does not compile, and from a link to the launcher
// elsewhere: the program still comes up with the installed shaders, and closes with 0.
TEST_F(Install, LauncherRunsTheProgramWithTheInstalledShaders)
{
    std::string elsewhere = prefix_ + "/elsewhere";
    fs::create_directories(elsewhere);
    fs::create_symlink("../" + kBin + "/falling_sand", elsewhere + "/sand");

    std::string workDir = make_temp_dir();
    fs::create_directories(workDir + "/shaders");
    for (const std::string& name : source_shaders()) {
        write_file(workDir + "/shaders/" + name, kBrokenShader);
    }
    for (const std::string& start : {launcher("falling_sand"), launcher("gradient_quad"), relative_ + "/elsewhere/sand"}) {
        SCOPED_TRACE(start);
        Program program = start_program(start, workDir);
        Rect bar;
        if (!wait_for_window(20.0, &bar)) {
            ProgramResult early = finish_program(&program, 1.0);
            ADD_FAILURE() << "no window; status " << early.status << ", stderr:\n" << early.err;
            continue;
        }
        ProgramResult result = close_by_click(&program, bar);
        EXPECT_EQ(result.status, 0);
        EXPECT_TRUE(starts_with_info_lines(result.out)) << result.out;
        EXPECT_EQ(std::count(result.out.begin(), result.out.end(), '\n'), 3) << result.out;
        EXPECT_EQ(without_sanitizer_lines(result.err), kInfo);
        // Weston fades a closed window out: the next program's window must not be taken for it.
        for (int i = 0; i < 50 && find_window(take_screenshot(), &bar); ++i) {
            usleep(100 * 1000);
        }
    }
    remove_temp_dir(workDir);
}

// With its shaders missing or unreadable the launcher ends with the program's own error
// lines and status 1, and never falls back to the shaders/ folder it was started from (a
// good copy here, which would let the program run).
TEST_F(Install, LauncherWithoutItsShadersEndsWithTheProgramsError)
{
    struct Case {
        const char* name;
        const char* program;
        std::string broken;     // relative to the prefix
        bool removeIt;          // removed, or else made unreadable (mode 0)
        std::string err;        // standard error after the [info] line
    };
    const std::string vert = "shaders/fullscreen.vert";
    const std::string step = "shaders/sand_step.comp";
    const std::string display = "shaders/sand_display.frag";
    std::vector<Case> cases = {
        {"no data folder", "falling_sand", kData, true,
         missing(step) + "Could not load compute shader from '" + step + "'\n"},
        {"no data folder", "gradient_quad", kData, true,
         missing(vert) + "Could not load vertex shader from '" + vert + "'\n"},
        {"no shader folder", "gradient_quad", kData + "/shaders", true,
         missing(vert) + "Could not load vertex shader from '" + vert + "'\n"},
        {"one shader missing", "falling_sand", kData + "/" + display, true,
         missing(display) + "Could not load fragment shader from '" + display + "'\n"},
    };
    // Permissions stop no one running as root.
    if (geteuid() != 0) {
        cases.push_back({"data folder not enterable", "falling_sand", kData, false,
                         missing(step) + "Could not load compute shader from '" + step + "'\n"});
        cases.push_back({"shader folder unreadable", "falling_sand", kData + "/shaders", false,
                         missing(step, EACCES) + "Could not load compute shader from '" + step + "'\n"});
    } else {
        printf("[ note     ] running as root: the unreadable-folder cases run only as a user\n");
    }

    std::string workDir = make_program_dir();
    std::string aside = prefix_ + "/aside";
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name) + ", " + c.program);
        std::string target = prefix_ + "/" + c.broken;
        if (c.removeIt) {
            fs::rename(target, aside);
        } else {
            ASSERT_EQ(chmod(target.c_str(), 0), 0) << strerror(errno);
        }
        ProgramResult result = run_program(launcher(c.program), workDir, 30.0, {kNoLeakCheckAtExit1});
        if (c.removeIt) {
            fs::rename(aside, target);
        } else {
            ASSERT_EQ(chmod(target.c_str(), 0755), 0) << strerror(errno);
        }
        EXPECT_EQ(result.status, 1);
        EXPECT_TRUE(starts_with_info_lines(result.out)) << result.out;
        EXPECT_EQ(without_sanitizer_lines(result.err), kInfo + c.err);
    }
    remove_temp_dir(workDir);
}

// An install over an older one leaves only this build's files: a shader the older one had
// and this build has not, a recorded file this build no longer installs, and a stray file in
// the shader folder all go. The uninstaller then removes every file the install made and the
// project's own folders, and leaves other programs' files alone.
TEST_F(Install, ReinstallLeavesNoStaleFileAndUninstallLeavesNothing)
{
    std::string data = prefix_ + "/" + kData;
    write_file(data + "/shaders/old_step.comp", "#version 430 core\n");
    write_file(data + "/shaders/stray.frag", "#version 430 core\n");
    write_file(prefix_ + "/" + kPrograms + "/old_tool", "#!/bin/sh\n");
    std::string record = read_file(data + "/installed-files");
    write_file(data + "/installed-files",
               record + kData + "/shaders/old_step.comp\n" + kPrograms + "/old_tool\n");
    // Others' files, and a record line that points outside the prefix, must survive both steps.
    std::string outside = make_temp_dir();
    write_file(outside + "/keep", "x");
    const std::string outsideLines = fs::relative(outside + "/keep", prefix_).string() + "\n" + outside + "/keep\n";
    write_file(data + "/installed-files", read_file(data + "/installed-files") + outsideLines);
    write_file(prefix_ + "/" + kBin + "/other_program", "#!/bin/sh\n");
    write_file(prefix_ + "/" + kShare + "/applications/other.desktop", "[Desktop Entry]\n");

    ASSERT_TRUE(install_into(prefix_));
    std::vector<std::string> expected = expected_files();
    expected.push_back(kBin + "/other_program");
    expected.push_back(kShare + "/applications/other.desktop");
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(files_under(prefix_), expected);

    // The same lines in the new record must not reach the uninstaller's rm either.
    write_file(data + "/installed-files", read_file(data + "/installed-files") + outsideLines);
    std::string output;
    ASSERT_EQ(run_command("sh " + shell_quoted(data + "/uninstall.sh"), &output), 0) << output;
    EXPECT_EQ(files_under(prefix_),
              (std::vector<std::string>{kBin + "/other_program", kShare + "/applications/other.desktop"}));
    for (const std::string& dir : {kData, kPrograms, std::string(SAND_INSTALL_PRIVATE_LIB_DIR)}) {
        EXPECT_FALSE(fs::exists(prefix_ + "/" + dir)) << dir;
    }
    EXPECT_TRUE(fs::exists(outside + "/keep"));
    remove_temp_dir(outside);
}
