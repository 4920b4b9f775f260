// The floor for start-up: the least a WebKitGTK program does to show the same page. It serves the
// built front end from disk on a custom scheme, opens an 800x600 window and prints one line,
// "render <address> <title>", once the page shows text (the same probe the application uses in a
// bench build). A page that cannot load ends it with status 1.
//
// Usage: startup_floor <dist-dir>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "render_probe_source.hpp"

namespace {

// Set in main before the scheme is registered; serve is given no user data and reads the directory
// from here.
std::filesystem::path dist_dir;

// The comparison is case-sensitive, and an extension not listed, such as ".woff2", falls through
// to the generic binary type.
const char *mime_for(const std::filesystem::path &path) {
  const auto ext = path.extension().string();
  if (ext == ".html")
    return "text/html";
  if (ext == ".js")
    return "text/javascript";
  if (ext == ".css")
    return "text/css";
  if (ext == ".svg")
    return "image/svg+xml";
  if (ext == ".png")
    return "image/png";
  return "application/octet-stream";
}

void serve(WebKitURISchemeRequest *request, gpointer) {
  std::string path = webkit_uri_scheme_request_get_path(request);
  if (path.empty() || path == "/")
    path = "/index.html";
  // The leading slash has to go: joining an absolute path with operator/ would discard dist_dir.
  // "/assets/a.js" becomes "assets/a.js" under dist_dir.
  const auto file = dist_dir / path.substr(1);
  std::ifstream in(file, std::ios::binary);
  if (!in) {
    GError *error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found");
    webkit_uri_scheme_request_finish_error(request, error);
    // The request does not take ownership of the error, so it is freed here.
    g_error_free(error);
    return;
  }
  // The bytes point into this string without copying it, and WebKit may read them after serve has
  // returned. The string therefore lives on the heap and is deleted by the callback when the last
  // reference to the bytes goes.
  auto *body = new std::string(std::istreambuf_iterator<char>(in), {});
  GBytes *bytes = g_bytes_new_with_free_func(
      body->data(), body->size(), [](gpointer p) { delete static_cast<std::string *>(p); }, body);
  GInputStream *stream = g_memory_input_stream_new_from_bytes(bytes);
  webkit_uri_scheme_request_finish(request, stream, static_cast<gint64>(g_bytes_get_size(bytes)),
                                   mime_for(file));
  // Drops only the local references; the request holds the stream, and the stream holds the bytes,
  // for as long as they are needed.
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

// Receives what the probe started in load_changed resolved to. If the script failed, the value is
// null and no render line is printed.
void probe_done(GObject *view, GAsyncResult *result, gpointer) {
  JSCValue *value =
      webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view), result, nullptr);
  if (!value)
    return;
  char *address = jsc_value_to_string(value);
  std::printf("render %s\n", address);
  // Standard output is fully buffered when it is a pipe, so without the flush a reader would not
  // get the line while the main loop runs.
  std::fflush(stdout);
  g_free(address);
  g_object_unref(value);
}

gboolean load_failed(WebKitWebView *, WebKitLoadEvent, gchar *uri, GError *error, gpointer) {
  std::fprintf(stderr, "floor: %s did not load: %s\n", uri, error->message);
  std::exit(1);
}

void load_changed(WebKitWebView *view, WebKitLoadEvent event, gpointer) {
  // The signal fires at several stages of a load; the probe starts only at the last one. The -1
  // passed below says the source is null-terminated.
  if (event != WEBKIT_LOAD_FINISHED)
    return;
  webkit_web_view_call_async_javascript_function(view, render_probe_source, -1, nullptr, nullptr,
                                                 nullptr, nullptr, probe_done, nullptr);
}

} // namespace

int main(int argc, char **argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s <dist-dir>\n", argv[0]);
    return 2;
  }
  dist_dir = argv[1];
  if (!std::filesystem::is_regular_file(dist_dir / "index.html")) {
    std::fprintf(stderr, "floor: no built front end in %s\n", argv[1]);
    return 1;
  }
  gtk_init(&argc, &argv);

  WebKitWebContext *context = webkit_web_context_get_default();
  webkit_web_context_register_uri_scheme(context, "floor", serve, nullptr, nullptr);
  WebKitSecurityManager *security = webkit_web_context_get_security_manager(context);
  // Module scripts are fetched in CORS mode, which a custom scheme must be enabled for. Both
  // settings are made before the page starts to load.
  webkit_security_manager_register_uri_scheme_as_secure(security, "floor");
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, "floor");

  GtkWidget *window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), "floor");
  gtk_window_set_default_size(GTK_WINDOW(window), 800, 600);
  GtkWidget *view = webkit_web_view_new_with_context(context);
  gtk_container_add(GTK_CONTAINER(window), view);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  g_signal_connect(view, "load-changed", G_CALLBACK(load_changed), nullptr);
  g_signal_connect(view, "load-failed", G_CALLBACK(load_failed), nullptr);
  // serve looks only at the path, so the host name here has no effect on which file is read.
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), "floor://localhost/index.html");
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
