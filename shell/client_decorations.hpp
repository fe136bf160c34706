#pragma once

#include <gtk/gtk.h>

#include <optional>

#include "window_placement.hpp"

namespace zolk {

// Where GTK draws this top-level window's decorations itself (client-side decorations, as a compositing
// desktop or GTK_CSD=1 has it), the title bar it draws, as a frame lying inside the window's outer
// rectangle; its shadow lies outside and does not count. Nothing where the window manager decorates the
// window. Realizes the window, since GTK settles its decorations then.
std::optional<FrameExtents> clientSideFrame(GtkWindow* window, unsigned outerWidth);

}  // namespace zolk
