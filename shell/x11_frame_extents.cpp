// The window manager's frame extents on X11: the _NET_FRAME_EXTENTS property and the request for it.
#include "x11_frame_extents.hpp"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <gdk/gdkx.h>

#include <chrono>
#include <thread>

namespace zolk {

namespace {

// Long enough for a busy window manager, short enough that a silent one hardly delays the first show.
constexpr auto kAnswerTimeout = std::chrono::milliseconds(250);
constexpr auto kAnswerPoll = std::chrono::milliseconds(2);

GdkWindow* x11Window(GtkWindow* window) {
  GdkWindow* gdkWindow = gtk_widget_get_window(GTK_WIDGET(window));
  return gdkWindow && GDK_IS_X11_WINDOW(gdkWindow) ? gdkWindow : nullptr;
}

std::optional<FrameExtents> readFrameExtents(GdkWindow* gdkWindow) {
  GdkDisplay* display = gdk_window_get_display(gdkWindow);
  Display* xdisplay = GDK_DISPLAY_XDISPLAY(display);
  const Atom property = gdk_x11_get_xatom_by_name_for_display(display, "_NET_FRAME_EXTENTS");
  Atom type = None;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  gdk_x11_display_error_trap_push(display);
  const int status = XGetWindowProperty(xdisplay, GDK_WINDOW_XID(gdkWindow), property, 0, 4, False,
                                        XA_CARDINAL, &type, &format, &count, &after, &data);
  gdk_x11_display_error_trap_pop_ignored(display);
  std::optional<FrameExtents> extents;
  if (status == Success && data && type == XA_CARDINAL && format == 32 && count == 4) {
    // Format-32 properties come as longs: left, right, top, bottom.
    const auto* values = reinterpret_cast<const long*>(data);
    extents = FrameExtents{static_cast<int>(values[0]), static_cast<int>(values[1]),
                           static_cast<int>(values[2]), static_cast<int>(values[3])};
  }
  if (data) XFree(data);
  return extents;
}

}  // namespace

std::optional<FrameExtents> requestFrameExtents(GtkWindow* window) {
  // Only a window manager that lists the request is asked, so that none is waited for in vain.
  GdkScreen* screen = gtk_widget_get_screen(GTK_WIDGET(window));
  if (!GDK_IS_X11_SCREEN(screen) || !gdk_x11_screen_supports_net_wm_hint(
                                        screen, gdk_atom_intern_static_string("_NET_REQUEST_FRAME_EXTENTS")))
    return std::nullopt;
  gtk_widget_realize(GTK_WIDGET(window));
  GdkWindow* gdkWindow = x11Window(window);
  if (!gdkWindow) return std::nullopt;

  GdkDisplay* display = gdk_window_get_display(gdkWindow);
  Display* xdisplay = GDK_DISPLAY_XDISPLAY(display);
  XEvent request{};
  request.xclient.type = ClientMessage;
  request.xclient.window = GDK_WINDOW_XID(gdkWindow);
  request.xclient.message_type = gdk_x11_get_xatom_by_name_for_display(display, "_NET_REQUEST_FRAME_EXTENTS");
  request.xclient.format = 32;
  XSendEvent(xdisplay, GDK_WINDOW_XID(gdk_screen_get_root_window(screen)), False,
             SubstructureRedirectMask | SubstructureNotifyMask, &request);
  XFlush(xdisplay);

  // The answer is the property itself; reading it leaves GDK's event queue as it is.
  const auto deadline = std::chrono::steady_clock::now() + kAnswerTimeout;
  for (;;) {
    if (auto extents = readFrameExtents(gdkWindow)) return extents;
    if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
    std::this_thread::sleep_for(kAnswerPoll);
  }
}

std::optional<FrameExtents> reportedFrameExtents(GtkWindow* window) {
  GdkWindow* gdkWindow = x11Window(window);
  return gdkWindow ? readFrameExtents(gdkWindow) : std::nullopt;
}

bool isFrameExtentsChange(const GdkEventProperty& event) {
  return event.atom == gdk_atom_intern_static_string("_NET_FRAME_EXTENTS");
}

}  // namespace zolk
