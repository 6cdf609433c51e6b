/* A touchpad tap: moves the pointer to (x, y) of a window and presses and releases button 1 back
 * to back, all in one request batch, with no time between press and release.
 * Usage: tap <window id> <x> <y>. */
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <stdio.h>
#include <stdlib.h>

int main(int argc, char** argv) {
    if (argc != 4) {
        fprintf(stderr, "usage: tap <window id> <x> <y>\n");
        return 2;
    }
    Display* dpy = XOpenDisplay(NULL);
    if (!dpy) {
        fprintf(stderr, "tap: cannot open display\n");
        return 1;
    }
    Window w = (Window)strtoul(argv[1], NULL, 0);
    Window child;
    int rx = 0, ry = 0;
    XTranslateCoordinates(dpy, w, DefaultRootWindow(dpy), atoi(argv[2]), atoi(argv[3]), &rx, &ry, &child);
    XTestFakeMotionEvent(dpy, -1, rx, ry, CurrentTime);
    XTestFakeButtonEvent(dpy, 1, True, CurrentTime);
    XTestFakeButtonEvent(dpy, 1, False, CurrentTime);
    XSync(dpy, False);
    XCloseDisplay(dpy);
    return 0;
}
