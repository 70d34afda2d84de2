// Writes the pictures' SVG files, for the tools that draw them from the CPU model.
#pragma once

#include <cstdio>
#include <string>

// Writes BODY into PATH as a WIDTH x HEIGHT picture on white, in the pictures' font. On a
// failure it says so on standard error, naming TOOL, and returns false.
inline bool svg_write_file(const char* tool, const char* path, int width, int height, const std::string& body)
{
    FILE* f = fopen(path, "w");
    if (!f) {
        fprintf(stderr, "%s: cannot write '%s'\n", tool, path);
        return false;
    }
    fprintf(f,
            "<svg xmlns='http://www.w3.org/2000/svg' width='%d' height='%d' viewBox='0 0 %d %d'"
            " font-family='DejaVu Sans, Verdana, sans-serif' fill='#222'>\n"
            "<rect width='%d' height='%d' fill='#ffffff'/>\n%s</svg>\n",
            width, height, width, height, width, height, body.c_str());
    if (fclose(f) != 0) {
        fprintf(stderr, "%s: cannot write '%s'\n", tool, path);
        return false;
    }
    return true;
}
