// Files and processes for the tests (see process_support.h).
#include "process_support.h"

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

// Each call gets a directory of its own. The caller owns it; a failure aborts the test process, so
// the returned path is always usable.
std::string make_temp_dir()
{
    // mkdtemp writes the chosen name over the X's, so this must be a writable array and not a
    // pointer to a literal.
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
        // A folder gets its permissions before the iterator steps into it, so its contents can be
        // reached too.
        fs::permissions(entry.path(), fs::perms::owner_all, fs::perm_options::add, ignored);
    }
    fs::remove_all(dir, ignored);
}

void write_file(const std::string& path, const std::string& bytes)
{
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file.write(bytes.data(), (std::streamsize)bytes.size());
}

std::string read_file(const std::string& path)
{
    std::ifstream file(path, std::ios::binary);
    std::ostringstream text;
    // A file that is empty and one that cannot be opened both give "", so callers cannot tell them
    // apart here.
    text << file.rdbuf();
    return text.str();
}

std::string build_shader_dir()
{
    return std::string(SAND_BUILD_DIR) + "/shaders";
}

std::string make_program_dir()
{
    std::string dir = make_temp_dir();
    fs::copy(build_shader_dir(), dir + "/shaders", fs::copy_options::recursive);
    return dir;
}

std::string step_shader_with_local_size(const std::string& dir, int localSizeX, int localSizeY)
{
    // The shipped text with only its layout line replaced, so that the variant keeps
    // everything else the shader does.
    static const std::regex layout(R"(layout\s*\(\s*local_size_x[^)]*\)\s*in\s*;)");
    std::string source = read_file(build_shader_dir() + "/sand_step.comp");
    // A missing shader ends here too, since read_file then gives an empty text that cannot match.
    if (!std::regex_search(source, layout)) {
        return "";
    }
    // Sizes 8 and 4 give "layout(local_size_x = 8, local_size_y = 4, local_size_z = 1) in;",
    // written to sand_step_8x4.comp.
    std::string replacement = "layout(local_size_x = " + std::to_string(localSizeX) +
                              ", local_size_y = " + std::to_string(localSizeY) + ", local_size_z = 1) in;";
    std::string path = dir + "/sand_step_" + std::to_string(localSizeX) + "x" + std::to_string(localSizeY) + ".comp";
    write_file(path, std::regex_replace(source, layout, replacement, std::regex_constants::format_first_only));
    return path;
}

std::vector<std::string> preload_env(const std::string& modules)
{
    const char* asan = getenv("ASAN_OPTIONS");
    const char* preload = getenv("LD_PRELOAD");     // the leak-checked runs' own, kept
    // With modules "a.so" and an inherited "b.so" the entry is "LD_PRELOAD=a.so:b.so". Inherited
    // ASAN_OPTIONS are kept in the same way, with the extra option after them.
    return {"LD_PRELOAD=" + modules + (preload ? std::string(":") + preload : ""),
            std::string("ASAN_OPTIONS=") + (asan ? std::string(asan) + ":" : "") + "verify_asan_link_order=0"};
}

Program start_program(const std::string& name, const std::string& workDir,
                      const std::vector<std::string>& env)
{
    std::string exe = std::string(SAND_BUILD_DIR) + "/" + name;
    int outPipe[2];
    int errPipe[2];
    // Close-on-exec keeps these descriptors out of the started program, and out of others started
    // while this one runs; a stray copy of a write end would hold off the end of the stream.
    if (pipe2(outPipe, O_CLOEXEC) != 0 || pipe2(errPipe, O_CLOEXEC) != 0) {
        perror("pipe2");
        abort();
    }
    fflush(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
        // The copies made by dup2 do not inherit close-on-exec, so descriptors 1 and 2 survive the
        // exec while the originals close.
        dup2(outPipe[1], 1);
        dup2(errPipe[1], 2);
        if (chdir(workDir.c_str()) != 0) {
            // _exit skips the test process's exit handlers, which the child must not run.
            // finish_program reports 126 for a failed chdir and 127 for a failed exec.
            _exit(126);
        }
        for (const std::string& entry : env) {
            // putenv keeps the pointer it is given, hence the copy; it is never freed because exec
            // replaces the whole memory.
            putenv(strdup(entry.c_str()));
        }
        execl(exe.c_str(), exe.c_str(), (char*)nullptr);
        _exit(127);
    }
    // The parent must drop its write ends, or read_streams would never see either stream end.
    close(outPipe[1]);
    close(errPipe[1]);
    return Program{pid, outPipe[0], errPipe[0]};
}

double now_seconds()
{
    // The monotonic clock ignores changes to the wall clock, so deadlines built on it neither
    // stretch nor shrink. Only differences between two readings mean anything.
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (double)t.tv_sec + (double)t.tv_nsec * 1e-9;
}

// Reads both of the program's streams into out and err until `deadline` or until both have
// ended; an ended stream's descriptor is closed and set to -1. Returns how many are open.
static int read_streams(Program* program, std::string* out, std::string* err, double deadline)
{
    int* fds[2] = {&program->outFd, &program->errFd};
    std::string* sinks[2] = {out, err};
    for (;;) {
        // poll skips negative descriptors, so a stream already closed and set to -1 needs no
        // special case.
        pollfd polled[2] = {{*fds[0], POLLIN, 0}, {*fds[1], POLLIN, 0}};
        int open = (*fds[0] >= 0) + (*fds[1] >= 0);
        double left = deadline - now_seconds();
        if (open == 0 || left <= 0) {
            return open;
        }
        // The added millisecond rounds up: with 0.0004 s left the product truncates to 0, and poll
        // would return at once and spin. A timeout or an interrupted call goes back to the
        // deadline check.
        if (poll(polled, 2, (int)(left * 1000) + 1) <= 0) {
            continue;
        }
        for (int i = 0; i < 2; ++i) {
            // A hang-up can arrive with bytes still in the pipe, so it leads to a read as well;
            // the stream counts as ended only when read returns no bytes.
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

bool drain_program(Program* program, ProgramResult* sink, double seconds)
{
    return read_streams(program, &sink->out, &sink->err, now_seconds() + seconds) > 0;
}

ProgramResult finish_program(Program* program, double timeoutSeconds)
{
    ProgramResult result{-1, "", ""};
    bool killed = false;
    // Streams that drain_program already saw end are -1, so this returns 0 at once and nothing is
    // killed, even with a timeout of 0. With a stream still open, a timeout of 0 kills without
    // waiting.
    if (read_streams(program, &result.out, &result.err, now_seconds() + timeoutSeconds) > 0) {
        kill(program->pid, SIGKILL);
        killed = true;
        // Output written before the kill is still in the pipes; this collects it until both
        // streams end.
        read_streams(program, &result.out, &result.err, now_seconds() + 3600.0);
    }
    int status = 0;
    // Reaps the child, so no zombie is left and its status can be read.
    waitpid(program->pid, &status, 0);
    if (killed) {
        // Without this case a timeout would show as 128 + 9 = 137, the same as a SIGKILL from
        // elsewhere.
        result.status = -1;
    } else if (WIFEXITED(status)) {
        result.status = WEXITSTATUS(status);
    } else if (WIFSIGNALED(status)) {
        result.status = 128 + WTERMSIG(status);
    }
    // The process is reaped and its number may be reused, so the old value must not be signalled
    // or waited for again.
    program->pid = -1;
    return result;
}

ProgramResult run_program(const std::string& name, const std::string& workDir,
                          double timeoutSeconds, const std::vector<std::string>& env)
{
    Program program = start_program(name, workDir, env);
    return finish_program(&program, timeoutSeconds);
}


std::string missing(const std::string& path, int error)
{
    return "Failed to open '" + path + "': " + strerror(error) + "\n";
}

bool starts_with_info_lines(const std::string& out)
{
    // match_continuous ties the match to the start of the text; whatever follows the three lines
    // is accepted.
    static const std::regex info("Renderer: [^\n]+\nOpenGL:   [^\n]+\nGLSL:     [^\n]+\n");
    return std::regex_search(out, info, std::regex_constants::match_continuous);
}

std::string without_sanitizer_lines(const std::string& text)
{
    std::string kept;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        // `end` lies one past the newline, so a kept line keeps its own. In
        // "==12==WARNING\nFailed\n" the first line spans 0 to 14 and is dropped, and "Failed\n" is
        // kept. A last line without a newline runs to the end of the text.
        end = end == std::string::npos ? text.size() : end + 1;
        if (text.compare(start, 2, "==") != 0) {
            kept.append(text, start, end - start);
        }
        start = end;
    }
    return kept;
}
