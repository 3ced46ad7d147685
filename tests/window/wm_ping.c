/* Pings a top-level window as a window manager does (_NET_WM_PING) and waits for its answer.
 *
 *   wm_ping WINDOW_ID WAIT_MS
 *
 * Exits 0 when the window answered within WAIT_MS milliseconds, 1 when it did not, 2 on a usage
 * or display error. The answer goes to the root window, where this program listens for it
 * beside the real window manager. */
#include <X11/Xlib.h>
#include <poll.h>
#include <stdio.h>
#include <stdlib.h>
#include <time.h>

static long now_ms(void) {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return t.tv_sec * 1000L + t.tv_nsec / 1000000L;
}

int main(int argc, char** argv) {
  if (argc != 3) {
    fprintf(stderr, "usage: wm_ping WINDOW_ID WAIT_MS\n");
    return 2;
  }
  Window window = (Window)strtoul(argv[1], NULL, 0);
  long wait_ms = strtol(argv[2], NULL, 10);
  Display* display = XOpenDisplay(NULL);
  if (!display) {
    fprintf(stderr, "wm_ping: cannot open the display\n");
    return 2;
  }
  Window root = DefaultRootWindow(display);
  Atom protocols = XInternAtom(display, "WM_PROTOCOLS", False);
  Atom ping = XInternAtom(display, "_NET_WM_PING", False);
  XSelectInput(display, root, SubstructureNotifyMask);

  /* A stamp of our own, so that an answer to the window manager's ping does not count. */
  const Time stamp = (Time)(now_ms() & 0x7fffffff);
  XEvent event = {0};
  event.xclient.type = ClientMessage;
  event.xclient.window = window;
  event.xclient.message_type = protocols;
  event.xclient.format = 32;
  event.xclient.data.l[0] = (long)ping;
  event.xclient.data.l[1] = (long)stamp;
  event.xclient.data.l[2] = (long)window;
  XSendEvent(display, window, False, NoEventMask, &event);
  XFlush(display);

  const long deadline = now_ms() + wait_ms;
  for (;;) {
    while (XPending(display)) {
      XNextEvent(display, &event);
      if (event.type == ClientMessage && event.xclient.message_type == protocols &&
          (Atom)event.xclient.data.l[0] == ping && (Time)event.xclient.data.l[1] == stamp) {
        printf("answered\n");
        XCloseDisplay(display);
        return 0;
      }
    }
    long left = deadline - now_ms();
    if (left <= 0) break;
    struct pollfd fd = {ConnectionNumber(display), POLLIN, 0};
    poll(&fd, 1, (int)left);
  }
  printf("no answer\n");
  XCloseDisplay(display);
  return 1;
}
