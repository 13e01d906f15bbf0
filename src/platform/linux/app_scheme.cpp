// The brindlex://localhost/ scheme: serves the program's pages with their security headers.
#include <libsoup/soup.h>

#include <optional>
#include <string>

#include "platform/linux/gtk_shell_impl.h"

namespace brindlex::platform {

// Inline script and inline style are refused, as neither list names 'unsafe-inline'; data: URIs
// load as images and nothing else.
std::string_view app_content_security_policy() {
  return "default-src 'self'; script-src 'self'; style-src 'self'; img-src 'self' data:; "
         "font-src 'self'; connect-src 'self'; object-src 'none'; base-uri 'none'; form-action 'none'; "
         "frame-src 'none'; frame-ancestors 'none'";
}

// Each request is finished exactly once, with an error or with a full response. `data` must be the
// Impl, alive for the call.
void GtkShell::Impl::on_scheme_request(WebKitURISchemeRequest* request, gpointer data) {
  auto* self = static_cast<Impl*>(data);
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  const char* path = webkit_uri_scheme_request_get_path(request);
  std::optional<SchemeAnswer> answer;
  try {
    if (uri && is_app_uri(uri) && self->options.serve) answer = self->options.serve(path ? path : "");
  } catch (...) {
    // An exception must not unwind through WebKit's C frames, so a throwing serve ends in the same
    // not-found error as an unknown page.
    answer.reset();
  }
  if (!answer) {
    GError* error = g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "Not found");
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  const gsize size = answer->body.size();
  // g_bytes_new copies the body, so WebKit can go on reading the stream after `answer` is gone.
  GBytes* bytes = g_bytes_new(answer->body.data(), size);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  g_bytes_unref(bytes);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(size));
  webkit_uri_scheme_response_set_status(response, 200, "OK");
  webkit_uri_scheme_response_set_content_type(response, answer->content_type.c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  // With headers of its own the response takes its type from them.
  soup_message_headers_replace(headers, "Content-Type", answer->content_type.c_str());
  soup_message_headers_append(headers, "Content-Security-Policy", std::string(app_content_security_policy()).c_str());
  soup_message_headers_append(headers, "X-Content-Type-Options", "nosniff");
  soup_message_headers_append(headers, "Cache-Control", "no-store");
  // Appended, not replaced: a name already set above keeps its value and gains this one beside it.
  for (const auto& [name, value] : answer->headers) soup_message_headers_append(headers, name.c_str(), value.c_str());
  webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(request, response);
  // The response and WebKit hold the references they still need; these two calls drop ours.
  g_object_unref(response);
  g_object_unref(stream);
}

}  // namespace brindlex::platform
