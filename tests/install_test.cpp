// `cmake --install` of this build into a fresh prefix (its path has a space), and the
// installed programs started through their launchers the way a menu or a shell starts
// them: the files and where they go, the menu entries, the launcher's working directory, its
// failures and how it shows them when started from a menu, a staged install, folders of the
// prefix that are links, a reinstall over an older install and the uninstaller.
// tests/install_record_test.bats covers the record itself.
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

// The launcher shows a start-up failure as a notification when a session bus is there: none
// here, so that a desktop's own bus never gets the tests' failures. The tests of that give
// the launcher a private bus of their own.
[[maybe_unused]] static const bool g_noSessionBus = unsetenv("DBUS_SESSION_BUS_ADDRESS") == 0;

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

// Installs this build into `prefix` (under `destdir`, where one is given); false (with
// cmake's output) if it failed.
static testing::AssertionResult install_into(const std::string& prefix, const std::string& destdir = "")
{
    std::string output;
    std::string env = destdir.empty() ? "" : "DESTDIR=" + shell_quoted(destdir) + " ";
    int status = run_command(env + shell_quoted(SAND_CMAKE_COMMAND) + " --install " + shell_quoted(SAND_BUILD_DIR) +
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

// Everything under `root`, links not followed, as paths relative to it (folders with a
// trailing "/", links with " -> " and their target), sorted.
static std::vector<std::string> entries_under(const std::string& root)
{
    std::vector<std::string> entries;
    std::error_code ignored;
    for (auto& entry : fs::recursive_directory_iterator(root, ignored)) {
        std::string path = fs::relative(entry.path(), root).string();
        if (entry.is_symlink(ignored)) {
            path += " -> " + fs::read_symlink(entry.path(), ignored).string();
        } else if (entry.is_directory(ignored)) {
            path += "/";
        }
        entries.push_back(path);
    }
    std::sort(entries.begin(), entries.end());
    return entries;
}

// Uninstalls with the uninstaller under `root`; false (with its output) if it failed.
static testing::AssertionResult uninstall(const std::string& root)
{
    std::string output;
    int status = run_command("sh " + shell_quoted(root + "/" + kData + "/uninstall.sh"), &output);
    if (status != 0) {
        return testing::AssertionFailure() << "uninstall.sh exited " << status << ":\n" << output;
    }
    return testing::AssertionSuccess();
}

// A fresh folder STEM.XXXXXX inside the build tree (start_program runs paths relative to
// it; the stems here have a space); removed with remove_temp_dir.
static std::string make_build_temp_dir(const std::string& stem)
{
    std::string pattern = std::string(SAND_BUILD_DIR) + "/" + stem + ".XXXXXX";
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    if (!mkdtemp(name.data())) {
        ADD_FAILURE() << "mkdtemp: " << strerror(errno);
        return "";
    }
    return name.data();
}

// Starts an installed launcher (`start`, relative to the build tree) from `workDir` and
// expects the program's window, then closes it: status 0 and the usual output.
static void expect_runs_and_closes(const std::string& start, const std::string& workDir,
                                   const std::vector<std::string>& env = {})
{
    std::string output;
    SCOPED_TRACE(start);
    // Weston draws the pointer where it last was on its output: where the last close click
    // left it, it may lie on this window's title bar and hide part of it from find_window.
    // To the output's bottom left corner with it, below any title bar weston places.
    EXPECT_EQ(run_command("DISPLAY=\"$SESSION_DISPLAY\" xdotool mousemove 5 1018", &output), 0) << output;
    Program program = start_program(start, workDir, env);
    Rect bar;
    if (!wait_for_window(20.0, &bar)) {
        ProgramResult early = finish_program(&program, 1.0);
        ADD_FAILURE() << "no window; status " << early.status << ", stderr:\n" << early.err;
        return;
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

static std::vector<std::string> source_shaders()
{
    std::vector<std::string> names;
    for (auto& entry : fs::directory_iterator(std::string(SAND_SOURCE_DIR) + "/shaders")) {
        names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

// What one install of this build puts under its prefix; a staged install keeps no record.
static std::vector<std::string> expected_files(bool direct = true)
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
    };
    if (direct) {
        files.push_back(kData + "/installed-files");
        files.push_back(kData + "/uninstall.sh");
    }
    for (const std::string& name : source_shaders()) {
        files.push_back(kData + "/shaders/" + name);
    }
    if (SAND_PRIVATE_GLFW) {
        files.push_back(SAND_INSTALL_PRIVATE_LIB_DIR "/libglfw.so.3");
    }
    std::sort(files.begin(), files.end());
    return files;
}

// The record of an install of this build into an empty prefix: every file, and every folder
// (all created by the install) with a trailing "/".
static std::vector<std::string> expected_record()
{
    std::vector<std::string> lines;
    for (const std::string& file : expected_files()) {
        lines.push_back(file);
        for (fs::path dir = fs::path(file).parent_path(); !dir.empty(); dir = dir.parent_path()) {
            if (std::find(lines.begin(), lines.end(), dir.string() + "/") == lines.end()) {
                lines.push_back(dir.string() + "/");
            }
        }
    }
    std::sort(lines.begin(), lines.end());
    return lines;
}

// The lines of a file, sorted.
static std::vector<std::string> sorted_lines(const std::string& path)
{
    std::vector<std::string> lines;
    std::string text = read_file(path);
    std::regex line("[^\n]+");
    for (auto it = std::sregex_iterator(text.begin(), text.end(), line); it != std::sregex_iterator(); ++it) {
        lines.push_back(it->str());
    }
    std::sort(lines.begin(), lines.end());
    return lines;
}

// A fresh prefix inside the build tree: start_program runs paths relative to it.
class Install : public testing::Test {
protected:
    void SetUp() override
    {
        prefix_ = make_build_temp_dir("install test");
        ASSERT_FALSE(prefix_.empty());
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

    // The record names every other installed file and every folder (the prefix was empty),
    // and nothing else.
    EXPECT_EQ(sorted_lines(prefix_ + "/" + kData + "/installed-files"), expected_record());
}

// Each menu entry passes the freedesktop check, names an icon of the install, and starts the
// launcher by its full path (quoted: the prefix has a space), so that it works with the
// prefix's bin/ off PATH. Started as a menu starts it, from its Exec line, the program comes up.
TEST_F(Install, MenuEntriesAreValidAndStartTheLauncherByItsFullPath)
{
    struct Entry {
        const char* file;
        const char* program;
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
        std::string command = prefix_ + "/" + kBin + "/" + e.program;
        EXPECT_NE(text.find("\nExec=\"" + command + "\"\n"), std::string::npos) << e.file << ":\n" << text;
        EXPECT_NE(text.find("\nTryExec=" + command + "\n"), std::string::npos) << e.file << ":\n" << text;
        EXPECT_NE(text.find(std::string("\nIcon=") + e.icon + "\n"), std::string::npos) << e.file;
        std::string icon = prefix_ + "/" + kShare + "/icons/hicolor/scalable/apps/" + e.icon + ".svg";
        EXPECT_NE(read_file(icon).find("<svg"), std::string::npos) << icon;
    }

    // The Exec line as a menu reads it: unquoted, it must be the launcher, which then runs
    // with PATH holding nothing of the prefix.
    std::string text = read_file(prefix_ + "/" + kShare + "/applications/falling-sand.desktop");
    std::smatch exec;
    ASSERT_TRUE(std::regex_search(text, exec, std::regex("\nExec=\"([^\"]*)\"\n")));
    std::string started = relative_ + "/from the menu";
    write_file(prefix_ + "/from the menu", "#!/bin/sh\nPATH=/usr/bin:/bin exec " + shell_quoted(exec[1].str()) + "\n");
    ASSERT_EQ(chmod((prefix_ + "/from the menu").c_str(), 0755), 0);
    std::string workDir = make_temp_dir();
    expect_runs_and_closes(started, workDir);
    remove_temp_dir(workDir);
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
        expect_runs_and_closes(start, workDir);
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
    // Root reads and enters any folder: as root, the launcher runs without the capabilities
    // that let it, as an owner whom the folder's mode shuts out.
    cases.push_back({"data folder not enterable", "falling_sand", kData, false,
                     missing(step) + "Could not load compute shader from '" + step + "'\n"});
    cases.push_back({"shader folder unreadable", "falling_sand", kData + "/shaders", false,
                     missing(step, EACCES) + "Could not load compute shader from '" + step + "'\n"});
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
        std::string start = launcher(c.program);
        if (!c.removeIt && geteuid() == 0) {
            start = relative_ + "/without capabilities";
            write_file(prefix_ + "/without capabilities",
                       "#!/bin/sh\nexec setpriv --inh-caps=-all --bounding-set=-dac_override,-dac_read_search -- " +
                           shell_quoted(prefix_ + "/" + kBin + "/" + c.program) + "\n");
            ASSERT_EQ(chmod((prefix_ + "/without capabilities").c_str(), 0755), 0);
        }
        ProgramResult result = run_program(start, workDir, 30.0, {kNoLeakCheckAtExit1});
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

// A private session bus, with a monitor that writes down each call to the notification
// service: there is no such service on it, but the monitor sees what the launcher sends.
struct Bus {
    std::string address;
    std::string log;
    std::string pids;
};

static bool bus_start(Bus* bus, const std::string& dir)
{
    std::string output;
    if (run_command("dbus-daemon --session --fork --print-address=1 --print-pid=1", &output) != 0) {
        ADD_FAILURE() << "dbus-daemon: " << output;
        return false;
    }
    std::smatch m;
    if (!std::regex_match(output, m, std::regex("([^\n]+)\n([0-9]+)\n"))) {
        ADD_FAILURE() << "dbus-daemon said: " << output;
        return false;
    }
    bus->address = m[1].str();
    bus->log = dir + "/monitor.log";
    run_command("dbus-monitor --address " + shell_quoted(bus->address) +
                    " \"interface='org.freedesktop.Notifications'\" >" + shell_quoted(bus->log) + " 2>&1 & echo $!",
                &output);
    bus->pids = m[2].str() + " " + output;
    // Watching once its own name is gone: it is a monitor now.
    for (int i = 0; i < 100 && read_file(bus->log).find("member=NameLost") == std::string::npos; ++i) {
        usleep(50 * 1000);
    }
    return read_file(bus->log).find("member=NameLost") != std::string::npos;
}

static void bus_stop(Bus* bus)
{
    std::string output;
    run_command("kill " + bus->pids, &output);
}

// Started from a menu (standard error not a terminal) with a session bus, a launcher whose
// program fails to start (status 1) sends its message as a desktop notification, and still
// passes standard error and the status on. From a terminal, without a bus, or when the program
// runs and closes, nothing is sent.
TEST_F(Install, LauncherShowsAStartUpFailureAsANotificationOnlyFromAMenu)
{
    const std::string step = "shaders/sand_step.comp";
    const std::string failure = missing(step) + "Could not load compute shader from '" + step + "'\n";
    std::string dir = make_temp_dir();
    Bus bus;
    ASSERT_TRUE(bus_start(&bus, dir));
    std::string busEnv = "DBUS_SESSION_BUS_ADDRESS=" + bus.address;
    // From a terminal: the launcher under `script`, which gives it a pseudo-terminal.
    write_file(prefix_ + "/from a terminal", "#!/bin/sh\nexec script -qefc " +
                                                 shell_quoted(shell_quoted(prefix_ + "/" + kBin + "/falling_sand")) +
                                                 " /dev/null\n");
    ASSERT_EQ(chmod((prefix_ + "/from a terminal").c_str(), 0755), 0);

    struct Case {
        const char* name;
        std::string start;
        std::string env;
        bool notified;
    };
    const std::vector<Case> cases = {
        {"from a menu", launcher("falling_sand"), busEnv, true},
        {"without a session bus", launcher("falling_sand"), "DBUS_SESSION_BUS_ADDRESS=", false},
        {"from a terminal", relative_ + "/from a terminal", busEnv, false},
    };
    std::string aside = prefix_ + "/aside";
    fs::rename(prefix_ + "/" + kData, aside);
    std::string workDir = make_program_dir();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        write_file(bus.log, "");
        ProgramResult result = run_program(c.start, workDir, 30.0, {kNoLeakCheckAtExit1, c.env});
        EXPECT_EQ(result.status, 1);
        if (c.start == launcher("falling_sand")) {
            EXPECT_EQ(without_sanitizer_lines(result.err), kInfo + failure);
        } else {
            // Both streams, in the terminal's line ends.
            std::string seen = std::regex_replace(result.out, std::regex("\r"), "");
            EXPECT_NE(seen.find(failure), std::string::npos) << seen;
        }
        for (int i = 0; i < 40 && read_file(bus.log).find("member=Notify") == std::string::npos; ++i) {
            usleep(50 * 1000);
        }
        std::string log = read_file(bus.log);
        if (!c.notified) {
            EXPECT_EQ(log.find("member=Notify"), std::string::npos) << log;
            continue;
        }
        // The program, its icon, a title, and the message without the [info] line.
        EXPECT_NE(log.find("member=Notify\n   string \"falling_sand\"\n   uint32 0\n   string \"falling-sand\"\n"
                           "   string \"falling_sand could not start\"\n   string \"" + failure.substr(0, failure.size() - 1) + "\"\n"),
                  std::string::npos) << log;
    }
    fs::rename(aside, prefix_ + "/" + kData);

    // A program that runs and is closed sends nothing.
    write_file(bus.log, "");
    expect_runs_and_closes(launcher("falling_sand"), workDir, {busEnv});
    usleep(500 * 1000);
    EXPECT_EQ(read_file(bus.log).find("member=Notify"), std::string::npos) << read_file(bus.log);
    bus_stop(&bus);
    remove_temp_dir(workDir);
    remove_temp_dir(dir);
}

// An install over one of an older version, whose record named files only: the files it
// recorded and this build does not install go, and so do the project's own folders at the
// uninstall (the older uninstaller removed those). A file in the shader folder that no
// install recorded stays: the programs open their shaders by name, so it is never read,
// and it may be the user's. Other programs' files stay throughout.
TEST_F(Install, ReinstallOverAnOlderInstallRemovesOnlyWhatWasRecorded)
{
    std::string data = prefix_ + "/" + kData;
    write_file(data + "/shaders/old_step.comp", "#version 430 core\n");
    write_file(data + "/shaders/mine.frag", "#version 430 core\n");
    write_file(prefix_ + "/" + kPrograms + "/old_tool", "#!/bin/sh\n");
    std::string older;
    for (const std::string& line : sorted_lines(data + "/installed-files")) {
        if (line.back() != '/') {
            older += line + "\n";
        }
    }
    write_file(data + "/installed-files", older + kData + "/shaders/old_step.comp\n" + kPrograms + "/old_tool\n");
    write_file(prefix_ + "/" + kBin + "/other_program", "#!/bin/sh\n");
    write_file(prefix_ + "/" + kShare + "/applications/other.desktop", "[Desktop Entry]\n");

    ASSERT_TRUE(install_into(prefix_));
    std::vector<std::string> expected = expected_files();
    expected.push_back(kBin + "/other_program");
    expected.push_back(kShare + "/applications/other.desktop");
    expected.push_back(kData + "/shaders/mine.frag");
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(files_under(prefix_), expected);

    ASSERT_TRUE(uninstall(prefix_));
    std::vector<std::string> left = {kBin + "/other_program", kData + "/shaders/mine.frag",
                                     kShare + "/applications/other.desktop"};
    std::sort(left.begin(), left.end());
    EXPECT_EQ(files_under(prefix_), left);
    // The older record named no folders: the project's own go once empty, the others were
    // perhaps there before, and stay.
    for (const std::string& dir : {kPrograms, std::string(SAND_INSTALL_PRIVATE_LIB_DIR)}) {
        EXPECT_FALSE(fs::exists(prefix_ + "/" + dir)) << dir;
    }
    EXPECT_TRUE(fs::is_directory(prefix_ + "/" + kShare + "/icons/hicolor/scalable/apps"));
}

// What a distribution's packaging does: `DESTDIR=STAGE cmake --install build --prefix /usr`.
// Every file lands under STAGE/usr, none names the stage, the menu entries name the commands
// where the package puts them, the programs run from the stage, and the stage carries no
// uninstaller and no record: those are a direct install's, and dpkg removes a package.
TEST(StagedInstall, IsCompleteRunsFromTheStageAndKeepsNoRecord)
{
    std::string stage = make_build_temp_dir("install stage");
    ASSERT_FALSE(stage.empty());
    ASSERT_TRUE(install_into("/usr", stage));

    std::vector<std::string> expected;
    for (const std::string& file : expected_files(false)) {
        expected.push_back("usr/" + file);
    }
    EXPECT_EQ(files_under(stage), expected);
    for (const std::string& file : expected) {
        EXPECT_EQ(read_file(stage + "/" + file).find(stage), std::string::npos) << file << " names the stage";
    }
    std::string entry = read_file(stage + "/usr/" + kShare + "/applications/falling-sand.desktop");
    EXPECT_NE(entry.find("\nExec=\"/usr/" + kBin + "/falling_sand\"\n"), std::string::npos) << entry;
    EXPECT_NE(entry.find("\nTryExec=/usr/" + kBin + "/falling_sand\n"), std::string::npos) << entry;

    std::string relative = fs::relative(stage, SAND_BUILD_DIR).string();
    std::string workDir = make_temp_dir();
    for (const char* program : {"falling_sand", "gradient_quad"}) {
        expect_runs_and_closes(relative + "/usr/" + kBin + "/" + program, workDir);
    }
    remove_temp_dir(workDir);
    remove_temp_dir(stage);
}

// Folders of the prefix that are links, as dotfile managers make them: bin/ into a dotfiles
// folder, share/ to another folder (where another install's files are), share/applications
// too. The install and a reinstall go through the link; the launcher still finds the prefix
// it was installed under, and the uninstaller removes this install's files, in the link's
// target too, and nothing else there, nor the link. (A link in the project's own folders is
// refused: tests/install_record_test.bats.)
TEST(InstallThroughLinks, LauncherRunsAndUninstallRemovesOnlyThisInstallsFiles)
{
    const std::vector<std::string> linked = {kBin, kShare, kShare + "/applications"};
    std::string workDir = make_temp_dir();
    for (const std::string& folder : linked) {
        SCOPED_TRACE(folder + " a link");
        std::string root = make_build_temp_dir("install links");
        ASSERT_FALSE(root.empty());
        std::string prefix = root + "/pre fix";
        std::string elsewhere = root + "/dot files";
        std::string target = elsewhere + "/" + folder;
        fs::create_directories(target);
        fs::create_directories(fs::path(prefix + "/" + folder).parent_path());
        fs::create_symlink(target, prefix + "/" + folder);
        write_file(target + "/notes.txt", "mine\n");
        // Where an uninstaller that resolved share/ would look for bin/: another install's.
        if (folder != kBin) {
            fs::create_directories(elsewhere + "/" + kBin);
            write_file(elsewhere + "/" + kBin + "/falling_sand", "#!/bin/sh\n");
        }
        std::vector<std::string> before = entries_under(root);

        ASSERT_TRUE(install_into(prefix));
        ASSERT_TRUE(install_into(prefix));
        std::string relative = fs::relative(prefix, SAND_BUILD_DIR).string();
        expect_runs_and_closes(relative + "/" + kBin + "/falling_sand", workDir);

        ASSERT_TRUE(uninstall(prefix));
        EXPECT_EQ(entries_under(root), before);
        remove_temp_dir(root);
    }
    remove_temp_dir(workDir);
}
