#pragma once

#include <gtk/gtk.h>

#include <optional>

#include "window_placement.hpp"

namespace zolk {

// The frame that the window manager will put around this top-level window, asked before the window is
// mapped (_NET_REQUEST_FRAME_EXTENTS; realizes the window). Nothing where the display is not X11, the
// window manager offers no such answer, or the answer does not come in time.
std::optional<FrameExtents> requestFrameExtents(GtkWindow* window);

// The frame extents that the window manager has set on the window (_NET_FRAME_EXTENTS), if any.
std::optional<FrameExtents> reportedFrameExtents(GtkWindow* window);

// Whether a window property change is the window manager setting the frame extents.
bool isFrameExtentsChange(const GdkEventProperty& event);

}  // namespace zolk
