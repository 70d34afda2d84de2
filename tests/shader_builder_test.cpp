// The shader and program builders on the real driver: what a build leaves behind in GL,
// and what a failure, which ends the process, reports and releases.
#include "gl_test_support.h"
#include "leak_check.h"
#include "process_support.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <utility>
#include <vector>

// The calls that compile one stage of `shader`, as the record shows them: one source
// string without lengths, so that GL reads it up to its NUL.
static std::vector<std::string> compile_calls(const std::string& stage, GLuint shader)
{
    const std::string name = std::to_string(shader);
    return {"glCreateShader(" + stage + ")", "glShaderSource(" + name + ", 1, ptr, null)",
            "glCompileShader(" + name + ")", "glGetShaderiv(" + name + ", GL_COMPILE_STATUS, ptr)"};
}

TEST(ProgramBuilders, MakeExactlyTheirCallsAndLeaveNoShaderObjectOnceTheProgramIsDeleted)
{
    // Text after a NUL byte is not part of the source: a complete shader followed by
    // garbage builds.
    const std::string dir = make_temp_dir();
    const std::string cut = dir + "/cut.frag";
    write_file(cut, std::string("#version 430 core\nout vec4 c;\nvoid main() { c = vec4(1.0); }\n") + '\0' +
                        "this is not glsl {\n");
    struct Case {
        const char* what;
        std::string vertex;     // empty: a compute program from `stage`
        std::string stage;
    };
    const std::string shaders = build_shader_dir() + "/";
    const Case cases[] = {
        {"gradient", shaders + "fullscreen.vert", shaders + "gradient.frag"},
        {"display", shaders + "fullscreen.vert", shaders + "sand_display.frag"},
        {"step", "", shaders + "sand_step.comp"},
        {"a NUL byte ends the source", shaders + "fullscreen.vert", cut},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const bool graphics = !c.vertex.empty();
        gl_spy_start();
        GLuint program = graphics ? create_program_from_files(c.vertex.c_str(), c.stage.c_str())
                                  : create_compute_program_from_file(c.stage.c_str());
        gl_spy_stop();
        const GLsizei stages = graphics ? 2 : 1;

        // Every shader the build made is still attached, already flagged for deletion, so
        // that it goes when the program goes.
        GLuint attached[4] = {0, 0, 0, 0};
        GLsizei count = 0;
        glGetAttachedShaders(program, 4, &count, attached);
        ASSERT_EQ(count, stages);
        for (GLsizei i = 0; i < count; ++i) {
            GLint flagged = GL_FALSE;
            glGetShaderiv(attached[i], GL_DELETE_STATUS, &flagged);
            EXPECT_EQ(flagged, GL_TRUE) << "shader " << attached[i];
        }

        // The whole build, call for call: both stages compiled before the program is
        // made, the shaders flagged before the link status is read, nothing detached.
        const std::string p = std::to_string(program);
        std::vector<std::string> expected;
        std::vector<std::string> attach;
        std::vector<std::string> release;
        const std::string kinds[2] = {graphics ? "GL_VERTEX_SHADER" : "GL_COMPUTE_SHADER", "GL_FRAGMENT_SHADER"};
        for (GLsizei i = 0; i < count; ++i) {
            std::vector<std::string> compile = compile_calls(kinds[i], attached[i]);
            expected.insert(expected.end(), compile.begin(), compile.end());
            attach.push_back("glAttachShader(" + p + ", " + std::to_string(attached[i]) + ")");
            release.push_back("glDeleteShader(" + std::to_string(attached[i]) + ")");
        }
        expected.push_back("glCreateProgram()");
        expected.insert(expected.end(), attach.begin(), attach.end());
        expected.push_back("glLinkProgram(" + p + ")");
        expected.insert(expected.end(), release.begin(), release.end());
        expected.push_back("glGetProgramiv(" + p + ", GL_LINK_STATUS, ptr)");
        EXPECT_EQ(g_glCalls, expected);

        glDeleteProgram(program);
        EXPECT_FALSE(glIsProgram(program));
        for (GLsizei i = 0; i < count; ++i) {
            EXPECT_FALSE(glIsShader(attached[i])) << "shader " << attached[i] << " outlives its program";
        }
    }
    remove_temp_dir(dir);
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
    const std::string shaderLog = " glGetShaderInfoLog glDeleteShader";
    const std::string programLog = " glGetProgramInfoLog glDeleteProgram";
    const std::string gradient = build_shader_dir() + "/gradient.frag";
    const Case cases[] = {
        {"a compile failure names its label", {},
         [] { compile_shader(GL_FRAGMENT_SHADER, kBroken, "shaders/broken.frag"); },
         "Shader compile failed \\(shaders/broken\\.frag\\):", compile + shaderLog},
        {"a compile failure without a label says unknown", {},
         [] { compile_shader(GL_FRAGMENT_SHADER, kBroken, nullptr); },
         "Shader compile failed \\(unknown\\):", compile + shaderLog},
        {"a graphics link failure names no file", {{"link.vert", "#version 430 core\nvoid helper() {}\n"}},
         [&gradient] { create_program_from_files("link.vert", gradient.c_str()); }, "Program link failed:",
         compile + " " + compile +
             " glCreateProgram glAttachShader glAttachShader glLinkProgram glDeleteShader glDeleteShader"
             " glGetProgramiv" + programLog},
        {"a compute link failure names its file",
         {{"link.comp", "#version 430 core\nlayout(local_size_x = 16) in;\nvoid helper() {}\n"}},
         [] { create_compute_program_from_file("link.comp"); }, "Compute program link failed \\(link\\.comp\\):",
         compile + " glCreateProgram glAttachShader glLinkProgram glDeleteShader glGetProgramiv" + programLog},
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
