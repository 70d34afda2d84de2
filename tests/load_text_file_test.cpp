// load_text_file: bytes come back unchanged with a NUL after them, failures are reported
// in the reader's own words and return null.
#include "gl_utils.h"
#include "process_support.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

TEST(LoadTextFile, ReturnsTheBytesUnchangedWithATerminatingNul)
{
    struct Case {
        const char* name;
        std::string bytes;
    };
    const Case cases[] = {
        {"plain", "#version 430 core\nvoid main() {}\n"},
        {"crlf", "line one\r\nline two\r\n"},
        {"empty", ""},
        {"nul inside", std::string("before\0after\n", 13)},
        {"binary", std::string("\xff\xfe\x00\x01\x80garbage", 12)},
    };
    std::string dir = make_temp_dir();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string path = dir + "/file";
        write_file(path, c.bytes);
        testing::internal::CaptureStderr();
        char* text = load_text_file(path.c_str());
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
        ASSERT_NE(text, nullptr);
        EXPECT_EQ(std::string(text, c.bytes.size()), c.bytes);
        EXPECT_EQ(text[c.bytes.size()], '\0');
        free(text);
    }
    remove_temp_dir(dir);
}

TEST(LoadTextFile, ReportsFailuresAndReturnsNull)
{
    // The unreadable file is the kernel's write-only setting that drops the page cache: its
    // permission check refuses reading to root as well, so the case holds for every account.
    std::string dir = make_temp_dir();
    std::string missing = dir + "/missing.vert";
    std::string unreadable = "/proc/sys/vm/drop_caches";
    ASSERT_EQ(access(unreadable.c_str(), F_OK), 0);

    struct Case {
        std::string path;
        std::string message;
    };
    const Case cases[] = {
        {missing, "Failed to open '" + missing + "': " + strerror(ENOENT) + "\n"},
        {unreadable, "Failed to open '" + unreadable + "': " + strerror(EACCES) + "\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        testing::internal::CaptureStderr();
        EXPECT_EQ(load_text_file(c.path.c_str()), nullptr);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.message);
    }
    remove_temp_dir(dir);
}

TEST(LoadTextFile, ADirectoryIsAFileThatCannotBeOpened)
{
    // fopen opens a directory for reading; left to the reader, its length would depend on
    // the file system (a huge one, a block size, or none).
    std::string dir = make_temp_dir();
    for (const std::string& path : {dir, dir + "/", std::string("/tmp"), std::string("."), std::string("/")}) {
        SCOPED_TRACE(path);
        testing::internal::CaptureStderr();
        EXPECT_EQ(load_text_file(path.c_str()), nullptr);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "Failed to open '" + path + "': " + strerror(EISDIR) + "\n");
    }
    remove_temp_dir(dir);
}
