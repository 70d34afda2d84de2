// screen_probe: the tests' screen code (screen_support.h) for the desktop check's shell
// script, so that both find windows, measure pictures and click in one way.
//   screen_probe bar PNG                    the title bar of the one decorated window:
//                                           "x y w h", or nothing when there is none
//   screen_probe content PNG X Y W H        what is drawn in a rectangle: "bx by bw bh sand",
//                                           the box of pixels that are not black, relative to
//                                           the rectangle, and the share of it that is sand;
//                                           nothing when all of it is black
//   screen_probe change PNG1 PNG2 X Y W H   the share of the rectangle's pixels that differ
//   screen_probe close X Y W H              clicks the close button of that title bar on the
//                                           session's screen (inside scripts/wayland_session.sh)
// Exit status 0 with the answer on standard output; 2 for wrong arguments or a PNG that
// cannot be read, with a line on standard error.
#include "screen_support.h"

#include <cstdio>
#include <cstdlib>
#include <string>

static int usage()
{
    fprintf(stderr, "usage: screen_probe bar PNG | content PNG X Y W H | change PNG1 PNG2 X Y W H | close X Y W H\n");
    return 2;
}

// A whole number, all of the text; false for anything else.
static bool parse_int(const char* text, int* value)
{
    char* end = nullptr;
    long parsed = strtol(text, &end, 10);
    if (end == text || *end != '\0' || parsed < -1000000 || parsed > 1000000) {
        return false;
    }
    *value = (int)parsed;
    return true;
}

// Four numbers X Y W H from argv[0..3], with a width and height of at least 1.
static bool parse_rect(char** argv, Rect* r)
{
    return parse_int(argv[0], &r->x) && parse_int(argv[1], &r->y) && parse_int(argv[2], &r->width) &&
           parse_int(argv[3], &r->height) && r->width > 0 && r->height > 0;
}

static bool load(const char* path, Image* image)
{
    *image = load_png(path);
    if (image->width == 0) {
        fprintf(stderr, "screen_probe: cannot read %s as a PNG\n", path);
        return false;
    }
    return true;
}

int main(int argc, char** argv)
{
    if (argc < 2) {
        return usage();
    }
    std::string mode = argv[1];
    Image a;
    Image b;
    Rect r;
    if (mode == "bar" && argc == 3) {
        if (!load(argv[2], &a)) {
            return 2;
        }
        if (find_window(a, &r)) {
            printf("%d %d %d %d\n", r.x, r.y, r.width, r.height);
        }
        return 0;
    }
    if (mode == "content" && argc == 7 && parse_rect(argv + 3, &r)) {
        if (!load(argv[2], &a)) {
            return 2;
        }
        Rect box;
        double sand = 0.0;
        if (drawn_box(a, r, &box, &sand)) {
            printf("%d %d %d %d %.3f\n", box.x, box.y, box.width, box.height, sand);
        }
        return 0;
    }
    if (mode == "change" && argc == 8 && parse_rect(argv + 4, &r)) {
        if (!load(argv[2], &a) || !load(argv[3], &b)) {
            return 2;
        }
        printf("%.4f\n", changed_share(a, b, r));
        return 0;
    }
    if (mode == "close" && argc == 6 && parse_rect(argv + 2, &r)) {
        click_close_button(r);
        return 0;
    }
    return usage();
}
