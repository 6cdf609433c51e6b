/* Real pointer input for the window benchmark. Reads "<window id> <x> <y>" lines on standard
 * input; for each, moves the pointer there, sends a press and a release of button 1 through XTest
 * and prints the wall-clock time (ms since the epoch) taken just before the press, once the
 * server has the events. "move <window id> <x> <y>" only moves the pointer. */
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <stdio.h>
#include <string.h>
#include <time.h>

static double now_ms(void) {
    struct timespec ts;
    clock_gettime(CLOCK_REALTIME, &ts);
    return (double)ts.tv_sec * 1000.0 + (double)ts.tv_nsec / 1e6;
}

int main(void) {
    Display* dpy = XOpenDisplay(NULL);
    if (!dpy) {
        fprintf(stderr, "pointer: cannot open display\n");
        return 1;
    }
    char line[256];
    while (fgets(line, sizeof line, stdin)) {
        unsigned long w = 0;
        int x = 0, y = 0, move_only = 0;
        if (sscanf(line, "move %lu %d %d", &w, &x, &y) == 3) {
            move_only = 1;
        } else if (sscanf(line, "%lu %d %d", &w, &x, &y) != 3) {
            printf("error bad line\n");
            fflush(stdout);
            continue;
        }
        Window child;
        int rx = 0, ry = 0;
        XTranslateCoordinates(dpy, (Window)w, DefaultRootWindow(dpy), x, y, &rx, &ry, &child);
        XTestFakeMotionEvent(dpy, -1, rx, ry, CurrentTime);
        XSync(dpy, False);
        if (move_only) {
            printf("moved\n");
            fflush(stdout);
            continue;
        }
        double t = now_ms();
        XTestFakeButtonEvent(dpy, 1, True, CurrentTime);
        XTestFakeButtonEvent(dpy, 1, False, CurrentTime);
        XSync(dpy, False);
        printf("%.3f\n", t);
        fflush(stdout);
    }
    XCloseDisplay(dpy);
    return 0;
}
