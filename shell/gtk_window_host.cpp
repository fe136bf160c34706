// The window host on Linux: a GTK 3 top-level window holding a WebKitGTK web view.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <optional>
#include <string>

#include "client_decorations.hpp"
#include "line_logger.hpp"
#include "process_end.hpp"
#include "program_icon.hpp"
#include "user_data_folder.hpp"
#include "window_host.hpp"
#include "window_placement.hpp"
#include "x11_frame_extents.hpp"
#ifdef ZOLK_PAGE_PROBE
#include "page_probe.hpp"
#endif

namespace zolk {

namespace {

GdkPixbuf* loadIcon(int resourceId) {
  const std::string_view png = programIcon(resourceId);
  if (png.empty()) return nullptr;
  GInputStream* stream =
      g_memory_input_stream_new_from_data(png.data(), static_cast<gssize>(png.size()), nullptr);
  GdkPixbuf* icon = gdk_pixbuf_new_from_stream(stream, nullptr, nullptr);
  g_object_unref(stream);
  return icon;
}

// Website data (local storage, caches, cookies) in the user-data folder; nothing kept where there is none.
WebKitWebsiteDataManager* makeWebsiteData(const std::filesystem::path& folder) {
  if (folder.empty()) return webkit_website_data_manager_new_ephemeral();
  const std::string data = folder.string();
  const std::string cache = (folder / "cache").string();
  WebKitWebsiteDataManager* manager = webkit_website_data_manager_new(
      "base-data-directory", data.c_str(), "base-cache-directory", cache.c_str(), nullptr);
  const std::string cookies = (folder / "cookies.sqlite").string();
  webkit_cookie_manager_set_persistent_storage(webkit_website_data_manager_get_cookie_manager(manager),
                                               cookies.c_str(), WEBKIT_COOKIE_PERSISTENT_STORAGE_SQLITE);
  return manager;
}

const char* terminationText(WebKitWebProcessTerminationReason reason) {
  switch (reason) {
    case WEBKIT_WEB_PROCESS_CRASHED:
      return "crashed";
    case WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT:
      return "exceeded its memory limit";
    case WEBKIT_WEB_PROCESS_TERMINATED_BY_API:
      return "was terminated";
  }
  return "ended";
}

class WebViewWindow final : public Window {
 public:
  // Watches the window from its creation on, so that a close that comes while the web view is still
  // being made is not missed.
  explicit WebViewWindow(GtkWidget* window) : window_(window) {
    g_signal_connect(window_, "destroy", G_CALLBACK(onDestroy), this);
  }
  ~WebViewWindow() override { destroy(); }

  bool open() const { return window_ != nullptr; }
  void attach(WebKitWebView* view) { view_ = view; }

  void navigate(const std::string& url) override {
    if (view_) webkit_web_view_load_uri(view_, url.c_str());
  }

  void run() override {
    if (window_) gtk_main();
  }

  void destroy() override {
    if (window_) gtk_widget_destroy(window_);
  }

 private:
  static void onDestroy(GtkWidget*, gpointer self) {
    auto* host = static_cast<WebViewWindow*>(self);
    host->window_ = nullptr;
    host->view_ = nullptr;
    if (gtk_main_level() > 0) gtk_main_quit();
  }

  GtkWidget* window_;
  WebKitWebView* view_ = nullptr;
};

void onActiveChanged(GObject* window, GParamSpec*, gpointer view) {
  if (gtk_window_is_active(GTK_WINDOW(window))) gtk_widget_grab_focus(GTK_WIDGET(view));
}

gboolean onContextMenu(WebKitWebView*, WebKitContextMenu*, GdkEvent*, WebKitHitTestResult*, gpointer) {
  return TRUE;  // handled: no menu
}

void onWebProcessTerminated(WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer) {
  logLine(std::string("Web process ") + terminationText(reason));
  endProcess(1);
}

std::optional<ScreenArea> primaryScreen(GtkWidget* window) {
  GdkDisplay* display = gtk_widget_get_display(window);
  GdkMonitor* monitor = gdk_display_get_primary_monitor(display);
  if (!monitor) monitor = gdk_display_get_monitor(display, 0);
  if (!monitor) return std::nullopt;
  GdkRectangle area{};
  gdk_monitor_get_geometry(monitor, &area);
  return ScreenArea{area.x, area.y, area.width, area.height};
}

// Sizes the window so that its outer rectangle, the window manager's frame included, has the size of
// the settings, and with centre set places that rectangle centred on the primary screen. Before the
// first show the size is the default size; afterwards the window is resized.
void placeWindow(GtkWindow* window, const WindowSettings& settings, const FrameExtents& frame, bool shown) {
  const auto screen = primaryScreen(GTK_WIDGET(window));
  const CentredWindow placed =
      centredWindow(screen.value_or(ScreenArea{}), settings.width, settings.height, frame);
  if (shown)
    gtk_window_resize(window, placed.clientWidth, placed.clientHeight);
  else
    gtk_window_set_default_size(window, placed.clientWidth, placed.clientHeight);
  // The window's gravity is north-west: the position is that of the frame's top-left corner.
  if (settings.centre && screen) gtk_window_move(window, placed.x, placed.y);
}

// Where the window manager did not tell the frame before the first show but sets it afterwards, the
// window is sized and placed again, once, as soon as the frame is known.
struct LatePlacement {
  WindowSettings settings;
  gulong handler = 0;
};

gboolean onPropertyChange(GtkWidget* widget, GdkEventProperty* event, gpointer data) {
  auto* late = static_cast<LatePlacement*>(data);
  if (!isFrameExtentsChange(*event)) return FALSE;
  const auto frame = reportedFrameExtents(GTK_WINDOW(widget));
  if (!frame) return FALSE;
  const WindowSettings settings = late->settings;
  g_signal_handler_disconnect(widget, late->handler);  // frees `late`
  if (*frame != FrameExtents{}) placeWindow(GTK_WINDOW(widget), settings, *frame, true);
  return FALSE;
}

void placeWhenFrameKnown(GtkWindow* window, const WindowSettings& settings) {
  gtk_widget_add_events(GTK_WIDGET(window), GDK_PROPERTY_CHANGE_MASK);
  auto* late = new LatePlacement{settings};
  late->handler = g_signal_connect_data(
      window, "property-notify-event", G_CALLBACK(onPropertyChange), late,
      [](gpointer data, GClosure*) { delete static_cast<LatePlacement*>(data); }, GConnectFlags{});
}

}  // namespace

std::unique_ptr<Window> createWindow(const WindowOptions& options) {
  if (!gtk_init_check(nullptr, nullptr)) return nullptr;

  // The window first, shown at once; it stays empty until the web view is in it.
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  const WindowSettings& settings = options.window;
  gtk_window_set_title(GTK_WINDOW(window), settings.title.c_str());
  if (GdkPixbuf* icon = loadIcon(settings.iconResourceId)) {
    gtk_window_set_icon(GTK_WINDOW(window), icon);
    g_object_unref(icon);
  }
  // The frame counts in the window's size: the title bar GTK draws itself where it decorates the window,
  // else what the window manager answers before the window is shown, so the window appears at its size
  // and place at once. Where neither tells anything the frame counts as none, and is taken into account
  // should the window manager set it later.
  auto frame = clientSideFrame(GTK_WINDOW(window), settings.width);
  if (!frame) frame = requestFrameExtents(GTK_WINDOW(window));
  placeWindow(GTK_WINDOW(window), settings, frame.value_or(FrameExtents{}), false);
  if (!frame) placeWhenFrameKnown(GTK_WINDOW(window), settings);
  auto host = std::make_unique<WebViewWindow>(window);
  gtk_widget_show(window);
  gtk_window_present(GTK_WINDOW(window));
  gdk_display_flush(gtk_widget_get_display(window));

  const std::filesystem::path folder =
      options.userDataPath.empty() ? defaultUserDataFolder() : std::filesystem::path(options.userDataPath);
  WebKitWebsiteDataManager* websiteData = makeWebsiteData(folder);
  WebKitWebContext* context = webkit_web_context_new_with_website_data_manager(websiteData);
  g_object_unref(websiteData);
  auto* view = WEBKIT_WEB_VIEW(webkit_web_view_new_with_context(context));
  g_object_unref(context);  // the view keeps it
  if (!view) return nullptr;
  if (!host->open()) {
    // Closed while the web view was being made: nothing left to show it in.
    g_object_ref_sink(view);
    g_object_unref(view);
    return host;
  }
  webkit_settings_set_enable_developer_extras(webkit_web_view_get_settings(view), options.debug);
  if (!options.debug) g_signal_connect(view, "context-menu", G_CALLBACK(onContextMenu), nullptr);
  g_signal_connect(view, "web-process-terminated", G_CALLBACK(onWebProcessTerminated), nullptr);

  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
  gtk_widget_show(GTK_WIDGET(view));
  gtk_widget_grab_focus(GTK_WIDGET(view));
  if (options.focusOnActivation)
    g_signal_connect(window, "notify::is-active", G_CALLBACK(onActiveChanged), view);
  host->attach(view);
#ifdef ZOLK_PAGE_PROBE
  // Only in the test program built with the page probe; the shell itself has none.
  startPageProbe(view);
#endif
  return host;
}

}  // namespace zolk
