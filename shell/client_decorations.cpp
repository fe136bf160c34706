/*
 * Measures the title bar that GTK draws for a window with client-side decorations and returns it
 * as a frame lying only at the top. It realizes the window first, because the "csd" and
 * "solid-csd" style classes are settled only then.
 */
#include "client_decorations.hpp"

namespace zolk {

namespace {

bool hasStyleClass(GtkWidget* widget, const char* name) {
  return gtk_style_context_has_class(gtk_widget_get_style_context(widget), name);
}

// GTK's own title bar is an internal child of the window, found only by forall.
GtkWidget* drawnTitleBar(GtkWindow* window) {
  GtkWidget* found = nullptr;
  gtk_container_forall(
      GTK_CONTAINER(window),
      [](GtkWidget* child, gpointer data) {
        if (hasStyleClass(child, "titlebar")) *static_cast<GtkWidget**>(data) = child;
      },
      &found);
  return found;
}

}  // namespace

std::optional<FrameExtents> clientSideFrame(GtkWindow* window, unsigned outerWidth) {
  GtkWidget* widget = GTK_WIDGET(window);
  gtk_widget_realize(widget);
  if (!hasStyleClass(widget, "csd") && !hasStyleClass(widget, "solid-csd")) return std::nullopt;
  int height = 0;
  GtkWidget* titleBar = drawnTitleBar(window);
  // A missing or hidden title bar leaves the height at 0, so such a window gets a zero frame, not
  // nothing.
  if (titleBar && gtk_widget_get_visible(titleBar))
    gtk_widget_get_preferred_height_for_width(titleBar, static_cast<int>(outerWidth), nullptr, &height);
  return FrameExtents{0, 0, height, 0};
}

}  // namespace zolk
