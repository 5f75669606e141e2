/*
 * Builds the web context of one window: the data manager is made first, because it fixes where
 * website data is kept, then given its proxy, and the context is created around it. The
 * application's page scheme is registered on that context, so the page handler runs later, once
 * for each request to the scheme, with the policy text as its user data.
 */
#include "desktop/shell/linux/web_context.h"

#include <gio/gio.h>

#include <string>

#include "desktop/config/capability.h"
#include "resources/embedded_files.h"
#include "desktop/web/url.h"

namespace zelk {
namespace {

// Serves the application's own pages from the program's embedded files, with the configured
// content security policy when there is one. csp: the policy text, or nullptr.
void serve_app_page(WebKitURISchemeRequest* request, gpointer csp) {
  const auto url = parse_url(webkit_uri_scheme_request_get_uri(request));
  // An address that does not parse, another host, an explicit port or an unknown path all leave
  // page empty and end in the not-found error below.
  const auto page = url && url->host == APP_PAGE_HOST && !url->port ? embedded_page(url->pathname()) : std::nullopt;
  if (page) {
    // The stream reads the bytes in place, neither copying nor freeing them, so they must outlive
    // it.
    GInputStream* stream =
        g_memory_input_stream_new_from_data(page->bytes.data(), static_cast<gssize>(page->bytes.size()), nullptr);
    WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(page->bytes.size()));
    webkit_uri_scheme_response_set_content_type(response, std::string(page->content_type).c_str());
    if (csp != nullptr) {
      SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
      soup_message_headers_append(headers, "Content-Security-Policy", static_cast<const char*>(csp));
      webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
    }
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    g_object_unref(stream);
    return;
  }
  GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "Not found");
  webkit_uri_scheme_request_finish_error(request, error);
  g_error_free(error);
}

std::string in_folder(const char* base, const std::string& name) {
  gchar* path = g_build_filename(base, name.c_str(), nullptr);
  std::string out = path;
  g_free(path);
  return out;
}

WebKitWebsiteDataManager* make_data_manager(const AppConfig& config, const WindowConfig& window) {
  // A private window returns before any folder is worked out: its data_directory is ignored and
  // its cookies get no file.
  if (window.incognito) return webkit_website_data_manager_new_ephemeral();
  const std::string data = window.data_directory.value_or(in_folder(g_get_user_data_dir(), config.identifier));
  // With data_directory "/srv/pos" the cache is "/srv/pos/cache" and the cookies
  // "/srv/pos/cookies.sqlite"; without it, data and cache go to folders named by the identifier
  // under the user's own data and cache directories.
  const std::string cache = window.data_directory ? in_folder(data.c_str(), "cache")
                                                  : in_folder(g_get_user_cache_dir(), config.identifier);
  WebKitWebsiteDataManager* manager = webkit_website_data_manager_new(
      "base-data-directory", data.c_str(), "base-cache-directory", cache.c_str(), nullptr);
  // Without a cookie file cookies live in memory only, and the POS login would be lost at every start.
  webkit_cookie_manager_set_persistent_storage(webkit_website_data_manager_get_cookie_manager(manager),
                                               in_folder(data.c_str(), "cookies.sqlite").c_str(),
                                               WEBKIT_COOKIE_PERSISTENT_STORAGE_SQLITE);
  return manager;
}

}  // namespace

WebKitWebContext* make_web_context(const AppConfig& config, const WindowConfig& window) {
  WebKitWebsiteDataManager* manager = make_data_manager(config, window);
  if (window.proxy_url) {
    WebKitNetworkProxySettings* proxy = webkit_network_proxy_settings_new(window.proxy_url->c_str(), nullptr);
    // The manager keeps its own copy of the settings, so they are freed right after.
    webkit_website_data_manager_set_network_proxy_settings(manager, WEBKIT_NETWORK_PROXY_MODE_CUSTOM, proxy);
    webkit_network_proxy_settings_free(proxy);
  }
  WebKitWebContext* context = webkit_web_context_new_with_website_data_manager(manager);
  g_object_unref(manager);
  // Before the first web view: the sandbox can only be switched on while no web process exists.
  webkit_web_context_set_sandbox_enabled(context, TRUE);
  // The handler gets its own copy of the policy, independent of config's lifetime, and g_free
  // releases it with the registration.
  webkit_web_context_register_uri_scheme(context, std::string(APP_PAGE_SCHEME).c_str(), serve_app_page,
                                         config.csp ? g_strdup(config.csp->c_str()) : nullptr, g_free);
  return context;
}

}  // namespace zelk
