// Serving the embedded page through the custom URI scheme.
#include "shell/asset_scheme.hpp"

#include <string>

#include "core/log.hpp"
#include "shell/assets.hpp"
#include "shell/gobject_ptr.hpp"
#include "shell/policy/page_origin.hpp"

namespace ombrelith::shell {
namespace {

// What the page may load: its own files, images also from data: and https:, styles inline (the
// page's <style> block and style attributes), and no frames at all, in either direction.
constexpr const char* kContentSecurityPolicy =
    "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data: https:; "
    "font-src 'self' data:; connect-src 'self'; object-src 'none'; base-uri 'none'; form-action 'none'; "
    "frame-src 'none'; child-src 'none'; frame-ancestors 'none'";

void fail_request(WebKitURISchemeRequest* request, GIOErrorEnum code, const std::string& message) {
  GErrorPtr error(g_error_new_literal(G_IO_ERROR, code, message.c_str()));
  webkit_uri_scheme_request_finish_error(request, error.get());
}

void serve(WebKitURISchemeRequest* request, gpointer) {
  const gchar* uri = webkit_uri_scheme_request_get_uri(request);
  if (uri == nullptr || !is_page_uri(uri)) {
    fail_request(request, G_IO_ERROR_NOT_FOUND, "unknown page address");
    return;
  }
  const gchar* path = webkit_uri_scheme_request_get_path(request);
  const EmbeddedAsset* asset = find_asset(path != nullptr ? path : "/");
  if (asset == nullptr) {
    fail_request(request, G_IO_ERROR_NOT_FOUND, std::string("no page file ") + (path ? path : ""));
    return;
  }
  auto bytes = decompress(*asset);
  if (!bytes) {
    log::info("Shell", "{}", bytes.error());
    fail_request(request, G_IO_ERROR_FAILED, bytes.error());
    return;
  }

  // The stream owns the decompressed bytes.
  auto* owned = new std::string(std::move(*bytes));
  gsize length = owned->size();
  GBytesPtr data(g_bytes_new_with_free_func(
      owned->data(), owned->size(), [](gpointer p) { delete static_cast<std::string*>(p); }, owned));
  auto stream = adopt(g_memory_input_stream_new_from_bytes(data.get()));

  std::string content_type(asset->content_type);
  auto response = adopt(webkit_uri_scheme_response_new(stream.get(), static_cast<gint64>(length)));
  webkit_uri_scheme_response_set_status(response.get(), 200, "OK");
  webkit_uri_scheme_response_set_content_type(response.get(), content_type.c_str());
  // Setting headers replaces the content type given above, so it goes into the headers as well.
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Type", content_type.c_str());
  soup_message_headers_append(headers, "Content-Length", std::to_string(length).c_str());
  soup_message_headers_append(headers, "X-Content-Type-Options", "nosniff");
  soup_message_headers_append(headers, "Content-Security-Policy", kContentSecurityPolicy);
  webkit_uri_scheme_response_set_http_headers(response.get(), headers);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(request, response.get());
}

}  // namespace

void register_asset_scheme(WebKitWebContext* context) {
  webkit_web_context_register_uri_scheme(context, kScheme, serve, nullptr, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, kScheme);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kScheme);
}

}  // namespace ombrelith::shell
