/* Asks the window manager to close a top-level window (_NET_CLOSE_WINDOW), as a pager or the
 * title bar's close button does: the window manager then sends the window its WM_DELETE_WINDOW.
 * Unlike a key binding, the request does not depend on which window has the keyboard focus.
 *
 *   wm_close WINDOW_ID
 *
 * Exits 0 once the request is sent, 2 on a usage or display error. */
#include <X11/Xlib.h>
#include <stdio.h>
#include <stdlib.h>

int main(int argc, char** argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: wm_close WINDOW_ID\n");
    return 2;
  }
  Window window = (Window)strtoul(argv[1], NULL, 0);
  Display* display = XOpenDisplay(NULL);
  if (!display) {
    fprintf(stderr, "wm_close: cannot open the display\n");
    return 2;
  }
  Window root = DefaultRootWindow(display);
  XEvent event = {0};
  event.xclient.type = ClientMessage;
  event.xclient.window = window;
  event.xclient.message_type = XInternAtom(display, "_NET_CLOSE_WINDOW", False);
  event.xclient.format = 32;
  event.xclient.data.l[0] = CurrentTime;
  event.xclient.data.l[1] = 2; /* from a pager: the user's own request */
  XSendEvent(display, root, False, SubstructureRedirectMask | SubstructureNotifyMask, &event);
  XSync(display, False);
  XCloseDisplay(display);
  return 0;
}
