// GL utilities: bring-up, file reading and shader program builders (see gl_utils.h).
#include "gl_utils.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

// GL fills at most 1023 characters and a NUL; a longer log is cut.
static const int kInfoLogSize = 1024;

GLFWwindow* init_glfw_glad(const char* title, int width, int height, SwapInterval swaps)
{
    glfwSetErrorCallback(glfw_error_callback);

    // Once Wayland is requested there is no fallback: a failing glfwInit ends the bring-up.
    if (glfwPlatformSupported(GLFW_PLATFORM_WAYLAND)) {
        glfwInitHint(GLFW_PLATFORM, GLFW_PLATFORM_WAYLAND);
        fprintf(stderr, "[info] Requesting Wayland platform via glfwInitHint\n");
    } else {
        fprintf(stderr, "[warn] Wayland platform not supported by this GLFW build, using default\n");
    }

    if (!glfwInit()) {
        fprintf(stderr, "[fatal] glfwInit failed\n");
        return nullptr;
    }

    glfwWindowHint(GLFW_CONTEXT_VERSION_MAJOR, 4);
    glfwWindowHint(GLFW_CONTEXT_VERSION_MINOR, 3);
    glfwWindowHint(GLFW_OPENGL_PROFILE, GLFW_OPENGL_CORE_PROFILE);
    glfwWindowHint(GLFW_OPENGL_FORWARD_COMPAT, GLFW_TRUE);

    GLFWwindow* window = glfwCreateWindow(width, height, title, nullptr, nullptr);
    if (!window) {
        fprintf(stderr, "[fatal] glfwCreateWindow failed\n");
        glfwTerminate();
        return nullptr;
    }
    glfwMakeContextCurrent(window);

    if (!gladLoadGL(glfwGetProcAddress)) {
        fprintf(stderr, "[fatal] Failed to initialize GLAD\n");
        glfwDestroyWindow(window);
        glfwTerminate();
        return nullptr;
    }

    if (swaps == SwapInterval::uncapped) {
        glfwSwapInterval(0);
    }
    return window;
}

void glfw_error_callback(int error, const char* description)
{
    fprintf(stderr, "GLFW error %d: %s\n", error, description);
}

char* load_text_file(const char* path)
{
    FILE* file = fopen(path, "rb");
    if (!file) {
        fprintf(stderr, "Failed to open '%s': %s\n", path, strerror(errno));
        return nullptr;
    }
    // fopen opens a directory for reading too, and its length then means nothing: it is
    // refused here as the open that cannot give a file.
    struct stat info;
    if (fstat(fileno(file), &info) == 0 && S_ISDIR(info.st_mode)) {
        fclose(file);
        fprintf(stderr, "Failed to open '%s': %s\n", path, strerror(EISDIR));
        return nullptr;
    }
    if (fseek(file, 0, SEEK_END) != 0) {
        fprintf(stderr, "fseek failed on '%s'\n", path);
        fclose(file);
        return nullptr;
    }
    long length = ftell(file);
    if (length < 0) {
        fprintf(stderr, "ftell failed on '%s'\n", path);
        fclose(file);
        return nullptr;
    }
    rewind(file);

    // Sized in size_t, so that n + 1 cannot overflow whatever length ftell gives.
    size_t n = (size_t)length;
    char* text = (char*)malloc(n + 1);
    if (!text) {
        fprintf(stderr, "Out of memory reading '%s'\n", path);
        fclose(file);
        return nullptr;
    }
    size_t count = fread(text, 1, n, file);
    fclose(file);
    if (count != n) {
        fprintf(stderr, "Short read on '%s'\n", path);
        free(text);
        return nullptr;
    }
    text[n] = '\0';
    return text;
}

GLuint compile_shader(GLenum stage, const char* source, const char* label)
{
    GLuint shader = glCreateShader(stage);
    glShaderSource(shader, 1, &source, nullptr);
    glCompileShader(shader);

    GLint status = 0;
    glGetShaderiv(shader, GL_COMPILE_STATUS, &status);
    if (status) {
        return shader;
    }

    // GL writes nothing for a zero name: the message then carries an empty log.
    char log[kInfoLogSize] = "";
    glGetShaderInfoLog(shader, kInfoLogSize, nullptr, log);
    fprintf(stderr, "Shader compile failed (%s):\n%s\n", label ? label : "unknown", log);
    glDeleteShader(shader);
    exit(1);
}

// Whether the program linked; if not, `log` receives its link log (empty when GL gives none).
static bool program_linked(GLuint program, char (&log)[kInfoLogSize])
{
    GLint status = 0;
    glGetProgramiv(program, GL_LINK_STATUS, &status);
    if (status) {
        return true;
    }
    glGetProgramInfoLog(program, kInfoLogSize, nullptr, log);
    return false;
}

GLuint create_program_from_files(const char* vertexPath, const char* fragmentPath)
{
    // Both files are read before either stage is compiled.
    char* vertexText = load_text_file(vertexPath);
    if (!vertexText) {
        fprintf(stderr, "Could not load vertex shader from '%s'\n", vertexPath);
        exit(1);
    }
    char* fragmentText = load_text_file(fragmentPath);
    if (!fragmentText) {
        fprintf(stderr, "Could not load fragment shader from '%s'\n", fragmentPath);
        free(vertexText);
        exit(1);
    }

    GLuint vertexShader = compile_shader(GL_VERTEX_SHADER, vertexText, vertexPath);
    GLuint fragmentShader = compile_shader(GL_FRAGMENT_SHADER, fragmentText, fragmentPath);
    free(vertexText);
    free(fragmentText);

    GLuint program = glCreateProgram();
    glAttachShader(program, vertexShader);
    glAttachShader(program, fragmentShader);
    glLinkProgram(program);
    // Flagged now, still attached: they are released together with the program.
    glDeleteShader(vertexShader);
    glDeleteShader(fragmentShader);

    // Each message's format is written where it is printed, so the compiler checks it.
    char log[kInfoLogSize] = "";
    if (!program_linked(program, log)) {
        fprintf(stderr, "Program link failed:\n%s\n", log);
        glDeleteProgram(program);
        exit(1);
    }
    return program;
}

GLuint create_compute_program_from_file(const char* computePath)
{
    char* text = load_text_file(computePath);
    if (!text) {
        fprintf(stderr, "Could not load compute shader from '%s'\n", computePath);
        exit(1);
    }
    GLuint shader = compile_shader(GL_COMPUTE_SHADER, text, computePath);
    free(text);

    GLuint program = glCreateProgram();
    glAttachShader(program, shader);
    glLinkProgram(program);
    glDeleteShader(shader);

    char log[kInfoLogSize] = "";
    if (!program_linked(program, log)) {
        fprintf(stderr, "Compute program link failed (%s):\n%s\n", computePath, log);
        glDeleteProgram(program);
        exit(1);
    }
    return program;
}
