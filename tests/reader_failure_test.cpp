// load_text_file when a call after a successful open fails: each failure reported in the
// reader's own words, null returned, the file closed and the block freed. Real files do
// not fail these calls on every file system, so the test makes them fail: the build wraps
// fseek, ftell, malloc and fread (the linker's --wrap), and a wrapper fails its call once
// when the case arms it. The leak-checked run sees any block or FILE left behind.
#include "gl_utils.h"
#include "process_support.h"

#include <gtest/gtest.h>

#include <dirent.h>

#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

enum class Fail { none, fseek, ftell, malloc, fread };
Fail g_fail = Fail::none;

// True once for the armed call, which is then disarmed.
bool fails(Fail call)
{
    if (g_fail != call) {
        return false;
    }
    g_fail = Fail::none;
    return true;
}

// Open descriptors of this process, to see that the reader closed its file.
int open_descriptors()
{
    DIR* dir = opendir("/proc/self/fd");
    if (!dir) {
        return -1;
    }
    int count = 0;
    while (readdir(dir)) {
        ++count;
    }
    closedir(dir);
    return count;
}

}   // namespace

extern "C" {
int __real_fseek(FILE* stream, long offset, int whence);
long __real_ftell(FILE* stream);
void* __real_malloc(size_t size);
size_t __real_fread(void* buffer, size_t size, size_t count, FILE* stream);

int __wrap_fseek(FILE* stream, long offset, int whence)
{
    return fails(Fail::fseek) ? -1 : __real_fseek(stream, offset, whence);
}

long __wrap_ftell(FILE* stream)
{
    return fails(Fail::ftell) ? -1 : __real_ftell(stream);
}

void* __wrap_malloc(size_t size)
{
    return fails(Fail::malloc) ? nullptr : __real_malloc(size);
}

// A short read that still reads: one byte fewer than asked for.
size_t __wrap_fread(void* buffer, size_t size, size_t count, FILE* stream)
{
    if (fails(Fail::fread) && count > 0) {
        return __real_fread(buffer, size, count - 1, stream);
    }
    return __real_fread(buffer, size, count, stream);
}
}

TEST(LoadTextFileFailures, ReportCloseTheFileFreeTheBlockAndReturnNull)
{
    struct Case {
        Fail call;
        const char* message;    // before the quoted path
    };
    const Case cases[] = {
        {Fail::fseek, "fseek failed on "},
        {Fail::ftell, "ftell failed on "},
        {Fail::malloc, "Out of memory reading "},
        {Fail::fread, "Short read on "},
    };
    std::string dir = make_temp_dir();
    std::string path = dir + "/shader.frag";
    write_file(path, "#version 430 core\nvoid main() {}\n");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        int descriptors = open_descriptors();
        testing::internal::CaptureStderr();
        g_fail = c.call;
        char* text = load_text_file(path.c_str());
        bool reached = g_fail == Fail::none;
        g_fail = Fail::none;
        std::string err = testing::internal::GetCapturedStderr();
        EXPECT_TRUE(reached) << "the reader never made the failing call";
        EXPECT_EQ(text, nullptr);
        EXPECT_EQ(err, c.message + ("'" + path + "'\n"));
        EXPECT_EQ(open_descriptors(), descriptors) << "the file was left open";
        free(text);
    }
    remove_temp_dir(dir);
}

TEST(LoadTextFileFailures, ADirectoryIsRefusedBeforeItsLengthIsAskedAndClosed)
{
    // Each armed call stays armed only if the reader never makes it.
    const Fail calls[] = {Fail::fseek, Fail::ftell, Fail::fread};
    std::string dir = make_temp_dir();
    for (Fail call : calls) {
        SCOPED_TRACE((int)call);
        int descriptors = open_descriptors();
        testing::internal::CaptureStderr();
        g_fail = call;
        char* text = load_text_file(dir.c_str());
        bool reached = g_fail == Fail::none;
        g_fail = Fail::none;
        std::string err = testing::internal::GetCapturedStderr();
        EXPECT_FALSE(reached) << "the reader went on past the open";
        EXPECT_EQ(text, nullptr);
        EXPECT_EQ(err, "Failed to open '" + dir + "': Is a directory\n");
        EXPECT_EQ(open_descriptors(), descriptors) << "the directory was left open";
        free(text);
    }
    remove_temp_dir(dir);
}
