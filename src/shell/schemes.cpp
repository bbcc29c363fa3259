// The two local origins: "app" serves the built-in launcher files, "desk"
// carries page-bridge calls to the core.
#include "app_origin.hpp"
#include "shell.hpp"

#include <string>

namespace vh::shell {
namespace {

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
    soup_message_headers_replace(extra, "Cache-Control", "no-store");
    soup_message_headers_replace(extra, "Content-Type", mime.c_str());
    webkit_uri_scheme_response_set_http_headers(response, extra); // takes ownership
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    g_object_unref(stream);
    g_bytes_unref(bytes);
}

void serve_app(WebKitURISchemeRequest* request, gpointer data) {
    const auto* cfg = static_cast<const AppCfg*>(data);
    // Only the built-in files exist here; nothing is ever read from disk.
    const gchar* path = webkit_uri_scheme_request_get_path(request);
    ServedFile file = serve_app_file(*cfg, path ? path : "/");
    std::vector<std::pair<std::string, std::string>> headers;
    if (!file.contentPolicy.empty())
        headers.emplace_back("Content-Security-Policy", file.contentPolicy);
    headers.emplace_back("X-Content-Type-Options", "nosniff");
    finish(request, file.status, file.mime, file.body, headers);
}

std::string read_body(WebKitURISchemeRequest* request) {
    std::string body;
    GInputStream* stream = webkit_uri_scheme_request_get_http_body(request);
    if (!stream)
        return body;
    char chunk[16384];
    while (true) {
        gssize got = g_input_stream_read(stream, chunk, sizeof chunk, nullptr, nullptr);
        if (got <= 0)
            break;
        body.append(chunk, static_cast<std::size_t>(got));
    }
    g_object_unref(stream);
    return body;
}

void serve_command(WebKitURISchemeRequest* request, gpointer) {
    Shell& shell = the_shell();
    SoupMessageHeaders* incoming = webkit_uri_scheme_request_get_http_headers(request);
    const char* originHeader =
        incoming ? soup_message_headers_get_one(incoming, "Origin") : nullptr;
    std::string origin = originHeader ? originHeader : "";
    std::vector<std::pair<std::string, std::string>> headers = {
        {"Access-Control-Allow-Origin", origin.empty() ? "*" : origin},
        {"Access-Control-Allow-Methods", "POST, OPTIONS"},
        {"Access-Control-Allow-Headers", "Content-Type"},
        {"Vary", "Origin"},
    };
    const gchar* method = webkit_uri_scheme_request_get_http_method(request);
    if (method && g_strcmp0(method, "OPTIONS") == 0) {
        finish(request, 204, "text/plain", "", headers);
        return;
    }
    if (!method || g_strcmp0(method, "POST") != 0) {
        finish(request, 405, "text/plain; charset=utf-8", "method not allowed", headers);
        return;
    }

    PageCall call;
    WebKitWebView* caller = webkit_uri_scheme_request_get_web_view(request);
    if (!shell.main || caller != WEBKIT_WEB_VIEW(shell.main->view)) {
        finish(request, 400, "text/plain; charset=utf-8", "the calling web view has no window",
               headers);
        return;
    }
    call.label = shell.main->spec.label;
    call.origin = origin;
    const gchar* path = webkit_uri_scheme_request_get_path(request);
    gchar* name =
        g_uri_unescape_string(path && path[0] == '/' ? path + 1 : (path ? path : ""), nullptr);
    call.name = name ? name : "";
    g_free(name);
    std::string body = read_body(request);
    if (body.empty()) {
        call.args = nlohmann::json::object();
    } else {
        call.args = nlohmann::json::parse(body, nullptr, false);
        if (call.args.is_discarded()) {
            finish(request, 400, "text/plain; charset=utf-8",
                   "invalid args for command " + call.name + ": not JSON", headers);
            return;
        }
    }
    if (!shell.onCall) {
        finish(request, 400, "text/plain; charset=utf-8", "the app is not ready", headers);
        return;
    }
    Result<nlohmann::ordered_json> answer = shell.onCall(call); // keeps member order
    if (answer)
        finish(request, 200, "application/json", answer->dump(), headers);
    else
        finish(request, 400, "text/plain; charset=utf-8", answer.error(), headers);
}

} // namespace

void register_schemes(Shell& shell, const AppCfg& cfg) {
    static AppCfg served; // the scheme handler lives as long as the process
    served = cfg;
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(shell.context);
    for (const char* scheme : {kAppScheme, "desk"}) {
        webkit_security_manager_register_uri_scheme_as_secure(security, scheme);
        webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme);
    }
    webkit_web_context_register_uri_scheme(shell.context, kAppScheme, serve_app, &served, nullptr);
    webkit_web_context_register_uri_scheme(shell.context, std::string(kCommandScheme).c_str(),
                                           serve_command, nullptr, nullptr);
}

} // namespace vh::shell
