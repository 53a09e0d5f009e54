/*
 * Serves the application's pages to WebKit from a table in memory. Registration stores the table
 * under a mutex, and each request copies it out, looks up its path and answers with the bytes or a
 * not-found error.
 */
#include "shell/gtk_app_scheme.h"

#include <webkit2/webkit2.h>

#include <mutex>
#include <optional>
#include <string>

#include "page/app_scheme.h"

namespace lurvik::desktop {

namespace {

// The scheme is registered once per web context; the table it serves is the one of the
// shell that lives now.
std::mutex g_scheme_mutex;
AssetTable g_scheme_assets;
bool g_scheme_registered = false;

void serve_app_scheme(WebKitURISchemeRequest* request, gpointer) {
    // Copied under the lock, so the look-up and the reply run without it and a new table can be
    // set meanwhile.
    AssetTable assets;
    {
        std::lock_guard lock(g_scheme_mutex);
        assets = g_scheme_assets;
    }
    std::string uri = webkit_uri_scheme_request_get_uri(request);
    const char* path = webkit_uri_scheme_request_get_path(request);
    std::optional<AssetHit> hit;
    // A URI that is not an application page leaves `hit` empty and ends in the same error as a
    // missing asset.
    if (is_app_page(uri)) hit = resolve_asset(assets, path ? path : "");
    if (!hit) {
        GError* error = g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "asset not found: %s", path ? path : "");
        webkit_uri_scheme_request_finish_error(request, error);
        g_error_free(error);
        return;
    }
    // The GBytes points into this string without copying, so the string lives on the heap until
    // the last reference runs the deleter.
    auto* bytes = new std::string(std::move(hit->bytes));
    GBytes* data = g_bytes_new_with_free_func(
        bytes->data(), bytes->size(), [](gpointer p) { delete static_cast<std::string*>(p); }, bytes);
    GInputStream* stream = g_memory_input_stream_new_from_bytes(data);
    WebKitURISchemeResponse* response =
        webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(data)));
    webkit_uri_scheme_response_set_content_type(response, hit->content_type.c_str());
    webkit_uri_scheme_response_set_status(response, 200, nullptr);
    webkit_uri_scheme_request_finish_with_response(request, response);
    // The stream and response hold their own references; these calls drop only ours.
    g_object_unref(response);
    g_object_unref(stream);
    g_bytes_unref(data);
}

}  // namespace

void register_app_scheme(const AssetTable& assets) {
    std::lock_guard lock(g_scheme_mutex);
    // Replaced before the early return, so a later call still changes what is served.
    g_scheme_assets = assets;
    if (g_scheme_registered) return;
    g_scheme_registered = true;
    WebKitWebContext* context = webkit_web_context_get_default();
    std::string scheme(kAppScheme);
    webkit_web_context_register_uri_scheme(context, scheme.c_str(), serve_app_scheme, nullptr, nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
    webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
}

}  // namespace lurvik::desktop
