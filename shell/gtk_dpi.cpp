// The DPI as GTK sees it on this display: the Xft.dpi resource on X11, which GDK reports as the screen's
// resolution.
#include "gtk_dpi.hpp"

#include <gtk/gtk.h>

#include "dpi_scaling.hpp"

namespace zolk {

double getDPIScalingFactor() {
  double dpi = 0.0;
  if (gtk_init_check(nullptr, nullptr)) {
    gtk_settings_get_default();  // applies the display's DPI setting to the screen
    dpi = gdk_screen_get_resolution(gdk_screen_get_default());
  }
  return scalingFactorForDpi(dpi);
}

}  // namespace zolk
