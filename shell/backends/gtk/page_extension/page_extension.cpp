// Loaded by WebKit into the web process of our views. It tells each view it is there, and hands
// the page the large replies the native side sends it as memory files: the page gets the reply's
// text from the mapped file at once, instead of piece by piece as a response body.
#include <cstddef>

#include <gio/gunixfdlist.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include <webkit2/webkit-web-extension.h>

#include "page_extension_messages.hpp"

namespace {

// The text of the memory file `fd` (which this takes over), or nullptr.
GBytes *map_reply(int fd) {
  struct stat st {};
  if (fstat(fd, &st) != 0 || st.st_size <= 0) {
    close(fd);
    return nullptr;
  }
  const auto size = static_cast<std::size_t>(st.st_size);
  void *data = mmap(nullptr, size, PROT_READ, MAP_PRIVATE | MAP_POPULATE, fd, 0);
  close(fd);
  if (data == MAP_FAILED)
    return nullptr;
  struct Mapping {
    void *data;
    std::size_t size;
  };
  return g_bytes_new_with_free_func(
      data, size,
      +[](gpointer p) {
        auto *mapping = static_cast<Mapping *>(p);
        munmap(mapping->data, mapping->size);
        delete mapping;
      },
      new Mapping{data, size});
}

// Calls the page's `__shell_held(ticket, text)`; `text` is undefined when the reply could not be
// read, so the page's caller is not left waiting.
void hand_to_page(WebKitWebPage *page, guint64 ticket, GBytes *text) {
  // Deprecated with no replacement for reaching a page's top frame from its process.
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  WebKitFrame *frame = webkit_web_page_get_main_frame(page);
  G_GNUC_END_IGNORE_DEPRECATIONS
  JSCContext *context = webkit_frame_get_js_context(frame);
  JSCValue *held = jsc_context_get_value(context, shell::gtk::held_reply_receiver);
  if (jsc_value_is_function(held)) {
    JSCValue *argument =
        text ? jsc_value_new_string_from_bytes(context, text) : jsc_value_new_undefined(context);
    JSCValue *result = jsc_value_function_call(held, G_TYPE_DOUBLE, static_cast<double>(ticket),
                                               JSC_TYPE_VALUE, argument, G_TYPE_NONE);
    g_clear_object(&result);
    g_object_unref(argument);
  }
  g_object_unref(held);
  g_object_unref(context);
}

gboolean on_user_message(WebKitWebPage *page, WebKitUserMessage *message, gpointer) {
  if (g_strcmp0(webkit_user_message_get_name(message), shell::gtk::held_reply_message) != 0)
    return FALSE;
  GVariant *parameters = webkit_user_message_get_parameters(message);
  if (!parameters || !g_variant_is_of_type(parameters, G_VARIANT_TYPE("(t)")))
    return TRUE;
  guint64 ticket = 0;
  g_variant_get(parameters, "(t)", &ticket);
  GUnixFDList *fds = webkit_user_message_get_fd_list(message);
  const int fd =
      fds && g_unix_fd_list_get_length(fds) == 1 ? g_unix_fd_list_get(fds, 0, nullptr) : -1;
  GBytes *text = fd >= 0 ? map_reply(fd) : nullptr;
  hand_to_page(page, ticket, text);
  if (text)
    g_bytes_unref(text);
  return TRUE;
}

void on_page_created(WebKitWebExtension *, WebKitWebPage *page, gpointer) {
  g_signal_connect(page, "user-message-received", G_CALLBACK(on_user_message), nullptr);
  webkit_web_page_send_message_to_view(
      page, webkit_user_message_new(shell::gtk::page_extension_message, nullptr), nullptr, nullptr,
      nullptr);
}

} // namespace

extern "C" G_MODULE_EXPORT void webkit_web_extension_initialize(WebKitWebExtension *extension) {
  g_signal_connect(extension, "page-created", G_CALLBACK(on_page_created), nullptr);
}
