#include "platform/desktop/web_context.h"

#include <webkit2/webkit2.h>

#include <cstdlib>

#include "platform/desktop/asset_scheme.h"
#include "platform/base/log.h"
#include "platform/base/log_targets.h"
#include "platform/base/utf8_text.h"
#include "platform/base/private_folder.h"
#include "platform/desktop/web_window.h"

namespace kavro {
namespace {

// WebKit opens a remote inspector on the address these name, through which
// any local account could run script in the pages and so call every native
// command; the last one loads a library of its choosing into the web
// processes.  They go before main runs, while the process has one thread,
// and once more before the context starts (the web processes inherit the
// environment).
constexpr const char* kEngineHooks[] = {"WEBKIT_INSPECTOR_SERVER", "WEBKIT_INSPECTOR_HTTP_SERVER",
                                        "WEBKIT_INJECTED_BUNDLE_PATH"};

void remove_engine_hooks() {
  for (const char* name : kEngineHooks)
    if (std::getenv(name) != nullptr) ::unsetenv(name);
}

[[maybe_unused]] const bool g_engine_hooks_removed = [] {
  remove_engine_hooks();
  return true;
}();

void answer_asset_request(WebKitURISchemeRequest* request, gpointer user_data) {
  const auto* context = static_cast<const AppContext*>(user_data);
  const char* path = webkit_uri_scheme_request_get_path(request);
  std::optional<ServedAsset> served;
  if (context->assets != nullptr) served = serve_asset(*context->assets, path != nullptr ? path : "", context->csp);
  if (!served) {
    GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found");
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  if (served->key != asset_key_for_path(path != nullptr ? path : "")) {
    log::debug(log::target::webview, "asset {} missing, served {}", log_safe(path != nullptr ? path : ""),
               served->key);
  }
  const gsize size = served->body.size();
  GBytes* bytes = g_bytes_new(served->body.data(), size);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  g_bytes_unref(bytes);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(size));
  g_object_unref(stream);
  webkit_uri_scheme_response_set_status(response, 200, "OK");
  webkit_uri_scheme_response_set_content_type(response, served->content_type.c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  if (served->csp) soup_message_headers_append(headers, "Content-Security-Policy", served->csp->c_str());
  webkit_uri_scheme_response_set_http_headers(response, headers);
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
}

// Whether both folders are there and closed to others; says why not.
bool private_folders(const std::filesystem::path& data_dir, const std::filesystem::path& cache_dir) {
  if (data_dir.empty() || cache_dir.empty()) return false;
  for (const auto& dir : {data_dir, cache_dir}) {
    if (auto made = create_private_dir(dir); !made) {
      log::warn(log::target::webview, "the pages' storage stays in memory: {} cannot be made private: {}",
                log_safe(dir.string()), made.error());
      return false;
    }
  }
  return true;
}

}  // namespace

WebKitWebContext* create_web_context(const AppContext& context, const std::filesystem::path& data_dir,
                                     const std::filesystem::path& cache_dir) {
  remove_engine_hooks();
  // Without both folders the engine would pick its own, in the user's
  // shared data and cache folders, open to other accounts.
  WebKitWebsiteDataManager* manager = !private_folders(data_dir, cache_dir)
                                          ? webkit_website_data_manager_new_ephemeral()
                                          : webkit_website_data_manager_new("base-data-directory", data_dir.c_str(),
                                                                            "base-cache-directory", cache_dir.c_str(),
                                                                            nullptr);
  WebKitWebContext* web = webkit_web_context_new_with_website_data_manager(manager);
  g_object_unref(manager);
  webkit_web_context_register_uri_scheme(web, kAppScheme, &answer_asset_request, const_cast<AppContext*>(&context),
                                         nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(web);
  webkit_security_manager_register_uri_scheme_as_secure(security, kAppScheme);
  return web;
}

}  // namespace kavro
