// The app origin: "app" serves the built-in launcher files.
#include "page/app_origin.hpp"
#include "shell/shell.hpp"

#include <string>

namespace vh::shell {
namespace {

// Sends one complete response. g_bytes_new copies the body, so the caller's string may go away as
// soon as this returns.
void finish(WebKitURISchemeRequest* request, int status, const std::string& mime,
            const std::string& body,
            const std::vector<std::pair<std::string, std::string>>& headers) {
    GBytes* bytes = g_bytes_new(body.data(), body.size());
    GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
    WebKitURISchemeResponse* response =
        webkit_uri_scheme_response_new(stream, static_cast<gint64>(body.size()));
    webkit_uri_scheme_response_set_status(response, static_cast<guint>(status), nullptr);
    webkit_uri_scheme_response_set_content_type(response, mime.c_str());
    SoupMessageHeaders* extra = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    for (const auto& [name, value] : headers)
        soup_message_headers_append(extra, name.c_str(), value.c_str());
    // Replaced after the caller's headers are appended, so these two values win: a "Cache-Control"
    // in `headers` would not reach the response.
    soup_message_headers_replace(extra, "Cache-Control", "no-store");
    soup_message_headers_replace(extra, "Content-Type", mime.c_str());
    webkit_uri_scheme_response_set_http_headers(response, extra); // takes ownership
    webkit_uri_scheme_request_finish_with_response(request, response);
    // These drop only the local references; the request keeps what it still needs of the response
    // and its stream.
    g_object_unref(response);
    g_object_unref(stream);
    g_bytes_unref(bytes);
}

// Handles one request for the app scheme. `data` is the static copy made in register_schemes, and
// a null path is served as "/".
void serve_app(WebKitURISchemeRequest* request, gpointer data) {
    const auto* cfg = static_cast<const AppCfg*>(data);
    // Only the built-in files exist here; nothing is ever read from disk.
    const gchar* path = webkit_uri_scheme_request_get_path(request);
    ServedFile file = serve_app_file(*cfg, path ? path : "/");
    std::vector<std::pair<std::string, std::string>> headers;
    // A file without a policy gets no policy header at all, rather than an empty one.
    if (!file.contentPolicy.empty())
        headers.emplace_back("Content-Security-Policy", file.contentPolicy);
    headers.emplace_back("X-Content-Type-Options", "nosniff");
    finish(request, file.status, file.mime, file.body, headers);
}

} // namespace

void register_schemes(Shell& shell, const AppCfg& cfg) {
    static AppCfg served; // the scheme handler lives as long as the process
    // A copy, so the caller's `cfg` need not outlive this call. The handler gets the address of
    // `served`, and a second call would change what it serves.
    served = cfg;
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(shell.context);
    webkit_security_manager_register_uri_scheme_as_secure(security, kAppScheme);
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kAppScheme);
    webkit_web_context_register_uri_scheme(shell.context, kAppScheme, serve_app, &served, nullptr);
}

} // namespace vh::shell
