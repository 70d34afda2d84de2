// The shader and program builders on the real driver: what a build leaves behind in GL,
// and what a failure, which ends the process, reports and releases.
#include "gl_test_support.h"
#include "leak_check.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <utility>
#include <vector>

TEST(ProgramBuilders, LeaveNoShaderObjectOnceTheProgramIsDeleted)
{
    struct Case {
        const char* vertex;     // null: a compute program from `stage`
        const char* stage;
    };
    const Case cases[] = {
        {"fullscreen.vert", "gradient.frag"},
        {"fullscreen.vert", "sand_display.frag"},
        {nullptr, "sand_step.comp"},
    };
    const std::string shaders = build_shader_dir() + "/";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stage);
        gl_spy_start();
        GLuint program = c.vertex ? create_program_from_files((shaders + c.vertex).c_str(), (shaders + c.stage).c_str())
                                  : create_compute_program_from_file((shaders + c.stage).c_str());
        gl_spy_stop();
        const GLsizei stages = c.vertex ? 2 : 1;

        // Every shader the build made is still attached, already flagged for deletion, so
        // that it goes when the program goes.
        EXPECT_EQ(gl_calls_starting("glCreateShader(").size(), (size_t)stages);
        GLuint attached[4] = {0, 0, 0, 0};
        GLsizei count = 0;
        glGetAttachedShaders(program, 4, &count, attached);
        ASSERT_EQ(count, stages);
        for (GLsizei i = 0; i < count; ++i) {
            GLint flagged = GL_FALSE;
            glGetShaderiv(attached[i], GL_DELETE_STATUS, &flagged);
            EXPECT_EQ(flagged, GL_TRUE) << "shader " << attached[i];
        }

        glDeleteProgram(program);
        EXPECT_FALSE(glIsProgram(program));
        for (GLsizei i = 0; i < count; ++i) {
            EXPECT_FALSE(glIsShader(attached[i])) << "shader " << attached[i] << " outlives its program";
        }
    }
}

static std::string g_childDir;     // a failing child's working directory

// Runs in a failing child as it exits: lists the names of the GL calls it made on standard
// error and removes its working directory.
static void report_calls_and_clean_up()
{
    std::string line = "GL calls:";
    for (const std::string& call : g_glCalls) {
        line += ' ';
        line.append(call, 0, call.find('('));
    }
    fprintf(stderr, "%s\n", line.c_str());
    remove_temp_dir(g_childDir);
}

// In the child: a working directory of its own holding `files`, and GL calls recorded from
// here until the exit.
static void prepare_child(const std::vector<std::pair<std::string, std::string>>& files)
{
    g_childDir = make_temp_dir();
    if (chdir(g_childDir.c_str()) != 0) {
        abort();
    }
    for (const auto& [name, text] : files) {
        write_file(name, text);
    }
    gl_spy_start();
    atexit(report_calls_and_clean_up);
}

TEST(BuilderFailures, ReportReleaseOnlyTheFailedObjectAndExit1)
{
    // A failure ends the process, so each case runs in a child. "threadsafe" starts the
    // child afresh (with a context of its own from the test main) instead of forking a
    // process whose driver threads would be missing. The child lists its GL calls as it
    // exits: the one failed object is deleted before the exit, and nothing else is.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The children inherit the environment; this process's own check was set at its start.
    putenv(const_cast<char*>(kNoLeakCheckAtExit1));
    static const char* kBroken = "#version 430 core\nvoid main() { this is not glsl; }\n";
    struct Case {
        const char* what;
        std::vector<std::pair<std::string, std::string>> files;
        std::function<void()> build;
        std::string message;    // regular expressions over the child's standard error
        std::string calls;
    };
    const std::string compile = "glCreateShader glShaderSource glCompileShader glGetShaderiv";
    const std::string gradient = build_shader_dir() + "/gradient.frag";
    const Case cases[] = {
        {"a compile failure names its label", {},
         [] { compile_shader(GL_FRAGMENT_SHADER, kBroken, "shaders/broken.frag"); },
         "Shader compile failed \\(shaders/broken\\.frag\\):", compile + " glDeleteShader"},
        {"a compile failure without a label says unknown", {},
         [] { compile_shader(GL_FRAGMENT_SHADER, kBroken, nullptr); },
         "Shader compile failed \\(unknown\\):", compile + " glDeleteShader"},
        {"a graphics link failure names no file", {{"link.vert", "#version 430 core\nvoid helper() {}\n"}},
         [&gradient] { create_program_from_files("link.vert", gradient.c_str()); }, "Program link failed:",
         compile + " " + compile +
             " glCreateProgram glAttachShader glAttachShader glLinkProgram glDeleteShader glDeleteShader"
             " glGetProgramiv glDeleteProgram"},
        {"a compute link failure names its file",
         {{"link.comp", "#version 430 core\nlayout(local_size_x = 16) in;\nvoid helper() {}\n"}},
         [] { create_compute_program_from_file("link.comp"); }, "Compute program link failed \\(link\\.comp\\):",
         compile + " glCreateProgram glAttachShader glLinkProgram glDeleteShader glGetProgramiv glDeleteProgram"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The message, its log, then the calls.
        EXPECT_EXIT(
            {
                prepare_child(c.files);
                c.build();
            },
            testing::ExitedWithCode(1), "\n" + c.message + "\n[^\n]+.*\nGL calls: " + c.calls + "\n");
    }
}
