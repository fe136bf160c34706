#include "page_probe.hpp"

#include "json_string.hpp"

#include <gio/gio.h>
#include <gio/gunixsocketaddress.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace zolk {

namespace {

constexpr gsize kMaxScript = 1 << 20;

void answer(GSocketConnection* connection, const std::string& json) {
  const std::string frame = std::to_string(json.size()) + "\n" + json;
  GOutputStream* out = g_io_stream_get_output_stream(G_IO_STREAM(connection));
  g_output_stream_write_all(out, frame.data(), frame.size(), nullptr, nullptr, nullptr);
  g_io_stream_close(G_IO_STREAM(connection), nullptr, nullptr);
  g_object_unref(connection);
}

void onScriptDone(GObject* view, GAsyncResult* result, gpointer data) {
  auto* connection = static_cast<GSocketConnection*>(data);
  GError* error = nullptr;
  JSCValue* value =
      webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view), result, &error);
  if (!value) {
    answer(connection, "{\"error\":" + jsonString(error ? error->message : "no result") + "}");
    if (error) g_error_free(error);
    return;
  }
  char* text = jsc_value_to_string(value);
  answer(connection, text ? text : "{}");
  g_free(text);
  g_object_unref(value);
}

// Reads one framed script; empty where the frame is bad.
std::string readScript(GSocketConnection* connection) {
  GInputStream* in = g_io_stream_get_input_stream(G_IO_STREAM(connection));
  GDataInputStream* data = g_data_input_stream_new(in);
  g_filter_input_stream_set_close_base_stream(G_FILTER_INPUT_STREAM(data), FALSE);
  std::string script;
  if (char* line = g_data_input_stream_read_line(data, nullptr, nullptr, nullptr)) {
    const gsize length = std::strtoul(line, nullptr, 10);
    g_free(line);
    if (length > 0 && length <= kMaxScript) {
      script.resize(length);
      gsize got = 0;
      if (!g_input_stream_read_all(G_INPUT_STREAM(data), script.data(), length, &got, nullptr, nullptr) ||
          got != length)
        script.clear();
    }
  }
  g_object_unref(data);
  return script;
}

gboolean onIncoming(GSocketService*, GSocketConnection* connection, GObject*, gpointer view) {
  g_object_ref(connection);
  const std::string script = readScript(connection);
  if (script.empty()) {
    answer(connection, "{\"error\":\"bad request\"}");
    return TRUE;
  }
  // The result, or the failure, as JSON text made in the page itself.
  const std::string body = "try { return JSON.stringify({ value: await (async () => {\n" + script +
                           "\n})() }); } catch (e) { return JSON.stringify({ error: String(e && e.stack ? e "
                           "+ '\\n' + e.stack : e) }); }";
  webkit_web_view_call_async_javascript_function(WEBKIT_WEB_VIEW(view), body.c_str(), -1, nullptr, nullptr,
                                                 nullptr, nullptr, onScriptDone, connection);
  return TRUE;
}

}  // namespace

void startPageProbe(WebKitWebView* view) {
  const char* path = std::getenv("ZOLK_PAGE_PROBE");
  if (!path || !*path) return;
  GSocketService* service = g_socket_service_new();
  GSocketAddress* address = g_unix_socket_address_new(path);
  GError* error = nullptr;
  if (!g_socket_listener_add_address(G_SOCKET_LISTENER(service), address, G_SOCKET_TYPE_STREAM,
                                     G_SOCKET_PROTOCOL_DEFAULT, nullptr, nullptr, &error)) {
    std::fprintf(stderr, "page probe: %s\n", error->message);
    g_error_free(error);
  }
  g_object_unref(address);
  // Lives as long as the process; the view outlives every script it runs.
  g_signal_connect(service, "incoming", G_CALLBACK(onIncoming), view);
  g_socket_service_start(service);
}

}  // namespace zolk
