// The desktop shell: settles the server port, starts the local server, and shows the start page of the
// default server host in a window until the user closes it.
#include <string>
#include <thread>

#include "dpi_scaling.hpp"
#include "gtk_dpi.hpp"
#include "http_server.hpp"
#include "line_logger.hpp"
#include "port_probe.hpp"
#include "process_end.hpp"
#include "program_icon.hpp"
#include "window_host.hpp"

namespace {

constexpr const char* kShellVersion = ZOLK_SHELL_VERSION;
const std::string kStartUrl =
    std::string("http://") + ZOLK_SERVER_HOST + "/dist/zolk/index.html?v=" + kShellVersion;

}  // namespace

int main() {
  zolk::serverPort = zolk::findServerPort(zolk::kFirstServerPort, zolk::kMaxPortProbes, zolk::checkPort);
  // The server's outcome is never looked at: where it cannot listen, the window works all the same.
  std::thread([] { (void)zolk::startHttpServer(); }).detach();

  const double factor = zolk::getDPIScalingFactor();
  zolk::logLine(zolk::dpiLogText(factor));

  zolk::WindowOptions options;
  options.parentWindow = nullptr;
  options.debug = true;
  options.userDataPath = "";
  options.focusOnActivation = true;
  options.window.title = std::string("Z-OLK 设备管理 v") + kShellVersion;
  options.window.width = zolk::scaledLength(1280.0, factor);
  options.window.height = zolk::scaledLength(720.0, factor);
  options.window.iconResourceId = zolk::kProgramIconId;
  options.window.centre = true;

  auto window = zolk::createWindow(options);
  if (!window) {
    zolk::logLine("Failed to load webview.");
    zolk::endProcess(1);
  }
  window->navigate(kStartUrl);
  window->run();
  window->destroy();
  window.reset();
  // The server thread is still serving: end here rather than unwind static state under it.
  zolk::endProcess(0);
}
