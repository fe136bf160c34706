#pragma once

#include <memory>
#include <string>

namespace zolk {

struct WindowSettings {
  std::string title;
  unsigned width = 0;  // outer size in pixels, frame and title bar included
  unsigned height = 0;
  int iconResourceId = 0;
  bool centre = false;  // on the primary screen; otherwise where the system puts new windows
};

// What the shell hands the window host, in this order.
struct WindowOptions {
  void* parentWindow = nullptr;  // none: the host makes a top-level window of its own
  bool debug = false;            // the web view's developer tools and default context menus
  std::string userDataPath;      // empty: the default user-data folder
  bool focusOnActivation = false;
  WindowSettings window;
};

// One top-level window holding a web view.
class Window {
 public:
  virtual ~Window() = default;
  // Starts loading the URL; does not wait for the page.
  virtual void navigate(const std::string& url) = 0;
  // Runs the window's event loop on the calling thread until the window has been closed.
  virtual void run() = 0;
  // Asks the window to close; no effect once it is gone.
  virtual void destroy() = 0;
};

// Makes the window and its web view, shown and activated; nothing where either cannot be made.
std::unique_ptr<Window> createWindow(const WindowOptions& options);

}  // namespace zolk
