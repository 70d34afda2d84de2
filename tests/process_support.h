// What the tests share for files and processes: temporary working directories, the build
// tree's shaders, running the real programs and capturing their output, and the lines the
// programs are expected to print.
#pragma once

#include <sys/types.h>

#include <cerrno>

#include <string>
#include <vector>

// A fresh directory under /tmp, removed with remove_temp_dir.
std::string make_temp_dir();
void remove_temp_dir(const std::string& dir);
void write_file(const std::string& path, const std::string& bytes);
std::string read_file(const std::string& path);

// The build tree's own copy of the shaders, and a working directory with a shaders/
// folder holding copies of them, ready for a test to break one.
std::string build_shader_dir();
std::string make_program_dir();

// Writes the build tree's step shader into `dir` with its work-group size changed to
// localSizeX x localSizeY and returns the new file's path; "" when the shader has no
// local_size layout line to change.
std::string step_shader_with_local_size(const std::string& dir, int localSizeX, int localSizeY);

struct Program {
    pid_t pid;
    int outFd;      // the program's standard output, read end
    int errFd;      // the program's standard error, read end
};

struct ProgramResult {
    int status;         // exit status, or 128 + signal, or -1 after a timeout kill
    std::string out;
    std::string err;
};

// Starts one of the build tree's programs in `workDir`. `env` entries ("NAME=value")
// are added to (or replace in) the test's own environment.
Program start_program(const std::string& name, const std::string& workDir,
                      const std::vector<std::string>& env = {});

// The `env` entries that preload the test modules `modules` (colon-separated paths, such as
// held_clock.cpp's and window_events.cpp's) into a program, before any preload of the test's
// own. A sanitizer build wants its runtime first among the libraries and is told not to mind.
std::vector<std::string> preload_env(const std::string& modules);

// Waits up to timeoutSeconds for it to exit (then kills it), collecting its output.
ProgramResult finish_program(Program* program, double timeoutSeconds);

// Collects what the program writes for `seconds`, so that one that writes much never
// blocks on a full pipe; appends to sink's out and err. False once both streams have
// ended (the program is then gone or going, and finish_program reaps it).
bool drain_program(Program* program, ProgramResult* sink, double seconds);

// Seconds on the monotonic clock.
double now_seconds();

// start_program + finish_program.
ProgramResult run_program(const std::string& name, const std::string& workDir,
                          double timeoutSeconds = 30.0,
                          const std::vector<std::string>& env = {});

// Text without the warning lines a sanitizer build adds (they start with "=="), such as
// AddressSanitizer's note that it refused a huge malloc.
std::string without_sanitizer_lines(const std::string& text);

// The standard output the programs print first.
bool starts_with_info_lines(const std::string& out);

// What the programs write on standard error first, where GLFW supports Wayland.
inline const std::string kInfo = "[info] Requesting Wayland platform via glfwInitHint\n";

// A shader file that does not compile.
inline const std::string kBrokenShader = "#version 430 core\nvoid main() { this is not glsl; }\n";

// The reader's line for a file that fopen could not open with that error.
std::string missing(const std::string& path, int error = ENOENT);
