// A small X11 client for the window tests and benchmarks: finds a mapped top-level window by its title,
// reports its geometry, title and icon, asks it to close as a window manager's close button does, and
// times a program from exec until its window is mapped.
//
//   zolk-xwin wait <title> <timeout-ms>          waits for the window; prints its description as JSON
//   zolk-xwin info <window-id>                   prints the window's description as JSON
//   zolk-xwin icon <window-id>                   prints _NET_WM_ICON as JSON {width, height, argb: hex}
//   zolk-xwin close <window-id>                  sends WM_DELETE_WINDOW
//   zolk-xwin watch <window-id> <ms>             prints each different description seen over that time,
//                                                as a JSON list (a window that jumps shows several)
//   zolk-xwin wm <timeout-ms>                    waits for a window manager (_NET_SUPPORTING_WM_CHECK);
//                                                prints its name as JSON
//   zolk-xwin compositor <timeout-ms>            waits for a compositing manager (_NET_WM_CM_S0 owned)
//   zolk-xwin late-frame-wm <left> <right> <top> <bottom>
//        a minimal window manager that runs until killed: it does not answer _NET_REQUEST_FRAME_EXTENTS
//        and draws no frame, but tells the given frame extents on each window it maps, just before
//        mapping it, and places windows as if the frame were there (north-west gravity)
//   zolk-xwin time-to-map <title> <timeout-ms> <program> [args...]
//        runs the program, prints the milliseconds from exec to the window being mapped, then closes the
//        window and prints the program's exit status: {"ms": ..., "status": ...}
#include "json_string.hpp"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

Display* openDisplay() {
  Display* display = XOpenDisplay(nullptr);
  if (!display) {
    const char* name = std::getenv("DISPLAY");
    std::fprintf(stderr, "zolk-xwin: cannot open display %s\n", name ? name : "(unset)");
    std::exit(2);
  }
  // Windows come and go while we look at them: a request about one that has gone is no failure here.
  XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
  return display;
}

std::optional<std::string> windowTitle(Display* display, Window window) {
  Atom type;
  int format;
  unsigned long count, after;
  unsigned char* data = nullptr;
  const Atom netName = XInternAtom(display, "_NET_WM_NAME", False);
  const Atom utf8 = XInternAtom(display, "UTF8_STRING", False);
  if (XGetWindowProperty(display, window, netName, 0, 4096, False, utf8, &type, &format, &count, &after,
                         &data) == Success &&
      data) {
    std::string title(reinterpret_cast<char*>(data), count);
    XFree(data);
    if (type == utf8) return title;
  }
  char* name = nullptr;
  if (XFetchName(display, window, &name) && name) {
    std::string title(name);
    XFree(name);
    return title;
  }
  return std::nullopt;
}

bool isViewable(Display* display, Window window) {
  XWindowAttributes attributes;
  return XGetWindowAttributes(display, window, &attributes) && attributes.map_state == IsViewable;
}

// The window with that title anywhere below `parent`, searched top-level first.
std::optional<Window> findTitled(Display* display, Window parent, const std::string& title, int depth) {
  Window rootReturn, parentReturn, *children = nullptr;
  unsigned count = 0;
  if (!XQueryTree(display, parent, &rootReturn, &parentReturn, &children, &count)) return std::nullopt;
  std::vector<Window> list(children, children + count);
  if (children) XFree(children);
  for (Window child : list) {
    if (windowTitle(display, child) == title && isViewable(display, child)) return child;
  }
  if (depth > 0) {
    for (Window child : list) {
      if (auto found = findTitled(display, child, title, depth - 1)) return found;
    }
  }
  return std::nullopt;
}

// The outer window: the window's ancestor just below the root (a window manager's frame, where one
// reparents it), so that the geometry counts the frame and title bar.
Window outerWindow(Display* display, Window window) {
  for (;;) {
    Window rootReturn, parent, *children = nullptr;
    unsigned count = 0;
    if (!XQueryTree(display, window, &rootReturn, &parent, &children, &count)) return window;
    if (children) XFree(children);
    if (parent == rootReturn || parent == None) return window;
    window = parent;
  }
}

// A four-number extents property (left, right, top, bottom) as a JSON list, or null where the window has
// none: _NET_FRAME_EXTENTS, the window manager's frame, or _GTK_FRAME_EXTENTS, the shadow that GTK draws
// around a window it decorates itself, which lies inside the X window but outside what the user sees.
std::string extentsProperty(Display* display, Window window, const char* name) {
  Atom type;
  int format;
  unsigned long count, after;
  unsigned char* data = nullptr;
  const Atom property = XInternAtom(display, name, False);
  std::string json = "null";
  if (XGetWindowProperty(display, window, property, 0, 4, False, XA_CARDINAL, &type, &format, &count, &after,
                         &data) == Success &&
      data && format == 32 && count == 4) {
    const auto* values = reinterpret_cast<const long*>(data);
    json = "[" + std::to_string(values[0]) + "," + std::to_string(values[1]) + "," +
           std::to_string(values[2]) + "," + std::to_string(values[3]) + "]";
  }
  if (data) XFree(data);
  return json;
}

// The window's outer rectangle (its frame, where a window manager reparents it), its client rectangle, the
// frame extents the window manager reports and the shadow GTK reports.
std::string describe(Display* display, Window window) {
  const Window outer = outerWindow(display, window);
  XWindowAttributes attributes, client;
  XGetWindowAttributes(display, outer, &attributes);
  XGetWindowAttributes(display, window, &client);
  int x = 0, y = 0, clientX = 0, clientY = 0;
  Window child;
  XTranslateCoordinates(display, outer, DefaultRootWindow(display), 0, 0, &x, &y, &child);
  XTranslateCoordinates(display, window, DefaultRootWindow(display), 0, 0, &clientX, &clientY, &child);
  char text[512];
  std::snprintf(text, sizeof text,
                "\"x\":%d,\"y\":%d,\"width\":%d,\"height\":%d,\"client\":{\"x\":%d,\"y\":%d,\"width\":%d,"
                "\"height\":%d},\"frame\":%s,\"shadow\":%s,\"mapped\":%s",
                x - attributes.border_width, y - attributes.border_width,
                attributes.width + 2 * attributes.border_width,
                attributes.height + 2 * attributes.border_width, clientX, clientY, client.width,
                client.height, extentsProperty(display, window, "_NET_FRAME_EXTENTS").c_str(),
                extentsProperty(display, window, "_GTK_FRAME_EXTENTS").c_str(),
                isViewable(display, window) ? "true" : "false");
  return "{\"id\":" + std::to_string(window) +
         ",\"title\":" + jsonString(windowTitle(display, window).value_or("")) + "," + text + "}";
}

void printInfo(Display* display, Window window) {
  std::printf("%s\n", describe(display, window).c_str());
  std::fflush(stdout);
}

// Looks at the window every few milliseconds for `ms` and prints every description that differs from
// the one before.
int watch(Display* display, Window window, int ms) {
  const auto deadline = Clock::now() + std::chrono::milliseconds(ms);
  std::vector<std::string> seen;
  while (Clock::now() < deadline) {
    std::string now = describe(display, window);
    if (seen.empty() || seen.back() != now) seen.push_back(std::move(now));
    ::usleep(5000);
  }
  std::string list = "[";
  for (std::size_t i = 0; i < seen.size(); ++i) list += (i ? "," : "") + seen[i];
  std::printf("%s]\n", list.c_str());
  return 0;
}

// Waits for a window manager to announce itself on the root window and prints its _NET_WM_NAME.
int waitForWindowManager(Display* display, int timeoutMs) {
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
  const Atom check = XInternAtom(display, "_NET_SUPPORTING_WM_CHECK", False);
  for (;;) {
    Atom type;
    int format;
    unsigned long count, after;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(display, DefaultRootWindow(display), check, 0, 1, False, XA_WINDOW, &type, &format,
                           &count, &after, &data) == Success &&
        data && count == 1) {
      const Window wm = *reinterpret_cast<const Window*>(data);
      XFree(data);
      std::printf("%s\n", jsonString(windowTitle(display, wm).value_or("")).c_str());
      return 0;
    }
    if (data) XFree(data);
    if (Clock::now() >= deadline) {
      std::fprintf(stderr, "zolk-xwin: no window manager\n");
      return 1;
    }
    ::usleep(10000);
  }
}

// GTK decorates its windows itself only once a compositing manager owns this selection.
int waitForCompositor(Display* display, int timeoutMs) {
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
  const Atom selection = XInternAtom(display, "_NET_WM_CM_S0", False);
  while (XGetSelectionOwner(display, selection) == None) {
    if (Clock::now() >= deadline) {
      std::fprintf(stderr, "zolk-xwin: no compositing manager\n");
      return 1;
    }
    ::usleep(10000);
  }
  return 0;
}

// Waits for a viewable window with the title; watches the root's substructure and the new windows'
// properties so that it wakes on the map itself rather than on a timer.
std::optional<Window> waitForWindow(Display* display, const std::string& title, Clock::time_point deadline) {
  const Window root = DefaultRootWindow(display);
  XSelectInput(display, root, SubstructureNotifyMask);
  for (;;) {
    while (XPending(display)) {
      XEvent event;
      XNextEvent(display, &event);
      if (event.type == CreateNotify) XSelectInput(display, event.xcreatewindow.window, PropertyChangeMask);
    }
    if (auto found = findTitled(display, root, title, 2)) return found;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return std::nullopt;
    pollfd watch{ConnectionNumber(display), POLLIN, 0};
    ::poll(&watch, 1, static_cast<int>(left));
    // Pull whatever arrived into Xlib's queue before the next look.
    XEventsQueued(display, QueuedAfterReading);
  }
}

void sendClose(Display* display, Window window) {
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = window;
  event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
  event.xclient.format = 32;
  event.xclient.data.l[0] = static_cast<long>(XInternAtom(display, "WM_DELETE_WINDOW", False));
  event.xclient.data.l[1] = CurrentTime;
  XSendEvent(display, window, False, NoEventMask, &event);
  // Wait until the server has handled it: the X server drops what is still unread of a client that has
  // hung up, so a flush followed by this program's exit would now and then lose the close.
  XSync(display, False);
}

int printIcon(Display* display, Window window) {
  Atom type;
  int format;
  unsigned long count, after;
  unsigned char* data = nullptr;
  const Atom iconAtom = XInternAtom(display, "_NET_WM_ICON", False);
  if (XGetWindowProperty(display, window, iconAtom, 0, 1 << 22, False, XA_CARDINAL, &type, &format, &count,
                         &after, &data) != Success ||
      !data || count < 2) {
    std::printf("null\n");
    return 0;
  }
  // Format-32 properties come as longs; the first icon is width, height, then width*height ARGB values.
  const auto* values = reinterpret_cast<const unsigned long*>(data);
  const unsigned long width = values[0], height = values[1];
  std::string hex;
  for (unsigned long i = 0; i < width * height && 2 + i < count; ++i) {
    char pixel[9];
    std::snprintf(pixel, sizeof pixel, "%08lx", values[2 + i] & 0xffffffffUL);
    hex += pixel;
  }
  XFree(data);
  std::printf("{\"width\":%lu,\"height\":%lu,\"argb\":\"%s\"}\n", width, height, hex.c_str());
  return 0;
}

int timeToMap(Display* display, const std::string& title, int timeoutMs, char** program) {
  XSelectInput(display, DefaultRootWindow(display), SubstructureNotifyMask);
  XSync(display, False);
  const auto start = Clock::now();
  const pid_t child = ::fork();
  if (child == 0) {
    ::execvp(program[0], program);
    std::_Exit(127);
  }
  const auto window = waitForWindow(display, title, start + std::chrono::milliseconds(timeoutMs));
  const auto ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
  if (window)
    sendClose(display, *window);
  else
    ::kill(child, SIGTERM);
  int status = 0;
  ::waitpid(child, &status, 0);
  std::printf("{\"ms\":%.3f,\"mapped\":%s,\"status\":%d}\n", ms, window ? "true" : "false",
              WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status));
  return window ? 0 : 1;
}

int lateFrameWindowManager(Display* display, const long extents[4]) {
  const Window root = DefaultRootWindow(display);
  XSelectInput(display, root, SubstructureRedirectMask | SubstructureNotifyMask);
  XSync(display, False);
  // Announced as a window manager that knows frame extents but takes no requests for them.
  const Window check = XCreateSimpleWindow(display, root, -10, -10, 1, 1, 0, 0, 0);
  const Atom utf8 = XInternAtom(display, "UTF8_STRING", False);
  const char name[] = "zolk-xwin";
  XChangeProperty(display, check, XInternAtom(display, "_NET_WM_NAME", False), utf8, 8, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(name), sizeof name - 1);
  const Atom supportingCheck = XInternAtom(display, "_NET_SUPPORTING_WM_CHECK", False);
  XChangeProperty(display, check, supportingCheck, XA_WINDOW, 32, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(&check), 1);
  XChangeProperty(display, root, supportingCheck, XA_WINDOW, 32, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(&check), 1);
  const Atom frameExtentsAtom = XInternAtom(display, "_NET_FRAME_EXTENTS", False);
  const Atom supported[] = {frameExtentsAtom, supportingCheck};
  XChangeProperty(display, root, XInternAtom(display, "_NET_SUPPORTED", False), XA_ATOM, 32, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(supported), 2);
  XFlush(display);
  for (;;) {
    XEvent event;
    XNextEvent(display, &event);
    if (event.type == MapRequest) {
      XChangeProperty(display, event.xmaprequest.window, frameExtentsAtom, XA_CARDINAL, 32, PropModeReplace,
                      reinterpret_cast<const unsigned char*>(extents), 4);
      XMapWindow(display, event.xmaprequest.window);
    } else if (event.type == ConfigureRequest) {
      const XConfigureRequestEvent& request = event.xconfigurerequest;
      XWindowChanges changes{};
      // The requested position is that of the frame's top-left corner; the client sits inside it.
      changes.x = request.x + static_cast<int>(extents[0]);
      changes.y = request.y + static_cast<int>(extents[2]);
      changes.width = request.width;
      changes.height = request.height;
      XConfigureWindow(display, request.window, request.value_mask & (CWX | CWY | CWWidth | CWHeight),
                       &changes);
    }
    XFlush(display);
  }
}

Window parseId(const char* text) { return static_cast<Window>(std::strtoul(text, nullptr, 0)); }

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr,
                 "usage: zolk-xwin wait|info|icon|close|watch|wm|compositor|late-frame-wm|time-to-map ...\n");
    return 2;
  }
  const std::string command = argv[1];
  Display* display = openDisplay();
  if (command == "wait" && argc == 4) {
    const auto deadline = Clock::now() + std::chrono::milliseconds(std::atoi(argv[3]));
    const auto window = waitForWindow(display, argv[2], deadline);
    if (!window) {
      std::fprintf(stderr, "zolk-xwin: no window titled %s\n", argv[2]);
      return 1;
    }
    printInfo(display, *window);
    return 0;
  }
  if (command == "info" && argc == 3) {
    printInfo(display, parseId(argv[2]));
    return 0;
  }
  if (command == "icon" && argc == 3) return printIcon(display, parseId(argv[2]));
  if (command == "close" && argc == 3) {
    sendClose(display, parseId(argv[2]));
    return 0;
  }
  if (command == "watch" && argc == 4) return watch(display, parseId(argv[2]), std::atoi(argv[3]));
  if (command == "wm" && argc == 3) return waitForWindowManager(display, std::atoi(argv[2]));
  if (command == "compositor" && argc == 3) return waitForCompositor(display, std::atoi(argv[2]));
  if (command == "late-frame-wm" && argc == 6) {
    const long extents[4] = {std::atol(argv[2]), std::atol(argv[3]), std::atol(argv[4]), std::atol(argv[5])};
    return lateFrameWindowManager(display, extents);
  }
  if (command == "time-to-map" && argc >= 5) return timeToMap(display, argv[2], std::atoi(argv[3]), argv + 4);
  std::fprintf(stderr, "zolk-xwin: bad arguments\n");
  return 2;
}
