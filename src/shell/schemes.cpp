// The two local origins: "app" serves the built-in launcher files, "desk"
// carries page-bridge calls to the core.
#include "app_origin.hpp"
#include "commands.hpp"
#include "shell.hpp"

#include <algorithm>
#include <memory>
#include <string>

namespace vh::shell {
namespace {

// The single way out for both schemes: every answer, including refusals, is built here in full.
// The body is copied, so temporaries such as answer->dump() may be passed.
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
    // Set last and by replacing, so a caller's header of the same name cannot add a second value.
    soup_message_headers_replace(extra, "Cache-Control", "no-store");
    soup_message_headers_replace(extra, "Content-Type", mime.c_str());
    webkit_uri_scheme_response_set_http_headers(response, extra); // takes ownership
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    g_object_unref(stream);
    g_bytes_unref(bytes);
}

// Answers at once from the configuration passed as `data`; unlike serve_command it needs no state
// that outlives the call.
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

using Headers = std::vector<std::pair<std::string, std::string>>;

// Sends a refusal as plain text. The caller's headers go along, since without the allowed origin
// the page could not read the reason.
void reject(WebKitURISchemeRequest* request, int status, const std::string& text,
            const Headers& headers) {
    finish(request, status, "text/plain; charset=utf-8", text, headers);
}

// Last step of a granted call: parses the body, runs the command and sends the answer. It is
// reached directly when the request has no body, otherwise from on_chunk.
void answer_call(WebKitURISchemeRequest* request, PageCall& call, std::string_view body,
                 const Headers& headers) {
    Shell& shell = the_shell();
    auto args = parse_call_args(call.name, body);
    if (!args) {
        // An oversized body arrives here cut off one byte past the limit, so its size still tells
        // 413 (too large) from 400 (malformed).
        reject(request, body.size() > kMaxArgsBytes ? 413 : 400, args.error(), headers);
        return;
    }
    call.args = std::move(*args);
    // Checked again although serve_command did so: the body is read asynchronously, and the
    // handler may have changed meanwhile.
    if (!shell.onCall) {
        reject(request, 400, "the app is not ready", headers);
        return;
    }
    Result<nlohmann::ordered_json> answer = shell.onCall(call); // keeps member order
    if (answer)
        finish(request, 200, "application/json", answer->dump(), headers);
    else
        reject(request, 400, answer.error(), headers);
}

// A granted call whose body is being read, a chunk at a time, without
// holding up the event loop; reading stops one byte past the limit.
struct BodyRead {
    // Both pointers are references owned by this struct and released in its destructor, so they
    // must be set before it is destroyed.
    WebKitURISchemeRequest* request = nullptr;
    GInputStream* stream = nullptr;
    PageCall call;
    Headers headers;
    std::string body;

    ~BodyRead() {
        g_object_unref(stream);
        g_object_unref(request);
    }
};

void read_more(std::unique_ptr<BodyRead> read);

// Takes back the ownership that read_more released, so each return below frees the read, and the
// request with it, after an answer was sent.
void on_chunk(GObject* source, GAsyncResult* result, gpointer data) {
    std::unique_ptr<BodyRead> read(static_cast<BodyRead*>(data));
    GError* error = nullptr;
    GBytes* bytes = g_input_stream_read_bytes_finish(G_INPUT_STREAM(source), result, &error);
    // Null means the read failed; the end of the body is a non-null result of size 0.
    if (!bytes) {
        std::string text = "cannot read the arguments of command " + read->call.name + ": " +
                           (error ? error->message : "read failed");
        g_clear_error(&error);
        reject(read->request, 400, text, read->headers);
        return;
    }
    gsize size = 0;
    const auto* chunk = static_cast<const char*>(g_bytes_get_data(bytes, &size));
    if (size > 0)
        read->body.append(chunk, size);
    g_bytes_unref(bytes);
    // Either the body has ended or it has passed the limit. In the second case the rest is never
    // read, and answer_call picks the status from the size.
    if (size == 0 || read->body.size() > kMaxArgsBytes) {
        answer_call(read->request, read->call, read->body, read->headers);
        return;
    }
    read_more(std::move(read));
}

void read_more(std::unique_ptr<BodyRead> read) {
    // Stays at least 1, because on_chunk goes on only while the body is within the limit. With
    // exactly kMaxArgsBytes read it asks for 1 byte more, which tells a full body from an
    // oversized one; asking for 0 would look like the end.
    gsize wanted = std::min<gsize>(16384, kMaxArgsBytes + 1 - read->body.size());
    // Fetched first, because read.release() among the arguments below may be evaluated before
    // `read->stream` would be.
    GInputStream* stream = read->stream;
    g_input_stream_read_bytes_async(stream, wanted, G_PRIORITY_DEFAULT, nullptr, on_chunk,
                                    read.release());
}

// The grant is decided from the calling frame's origin and the command name
// alone; only a granted call's body is read, and never more than the limit.
void serve_command(WebKitURISchemeRequest* request, gpointer) {
    Shell& shell = the_shell();
    SoupMessageHeaders* incoming = webkit_uri_scheme_request_get_http_headers(request);
    const char* originHeader =
        incoming ? soup_message_headers_get_one(incoming, "Origin") : nullptr;
    std::string origin = originHeader ? originHeader : "";
    // Built before any check so that refusals carry them too. The origin is echoed, hence "Vary";
    // these headers only let the page read the answer, while onGrant decides whether the command
    // runs.
    Headers headers = {
        {"Access-Control-Allow-Origin", origin.empty() ? "*" : origin},
        {"Access-Control-Allow-Methods", "POST, OPTIONS"},
        {"Access-Control-Allow-Headers", "Content-Type"},
        {"Vary", "Origin"},
    };
    const gchar* method = webkit_uri_scheme_request_get_http_method(request);
    // A CORS preflight asks only about method and headers, so it is answered before the command is
    // looked at, and nothing runs.
    if (method && g_strcmp0(method, "OPTIONS") == 0) {
        finish(request, 204, "text/plain", "", headers);
        return;
    }
    if (!method || g_strcmp0(method, "POST") != 0) {
        reject(request, 405, "method not allowed", headers);
        return;
    }

    PageCall call;
    WebKitWebView* caller = webkit_uri_scheme_request_get_web_view(request);
    // Calls are accepted from the main window's view alone, since the label given to onGrant is
    // taken from that window.
    if (!shell.main || caller != WEBKIT_WEB_VIEW(shell.main->view)) {
        reject(request, 400, "the calling web view has no window", headers);
        return;
    }
    call.label = shell.main->spec.label;
    call.origin = origin;
    const gchar* path = webkit_uri_scheme_request_get_path(request);
    // Drops one leading slash and decodes the rest: "/save%20game" becomes "save game". A broken
    // escape gives null, which becomes an empty name for onGrant to judge.
    gchar* name =
        g_uri_unescape_string(path && path[0] == '/' ? path + 1 : (path ? path : ""), nullptr);
    call.name = name ? name : "";
    g_free(name);
    if (!shell.onGrant || !shell.onCall) {
        reject(request, 400, "the app is not ready", headers);
        return;
    }
    if (Status granted = shell.onGrant(call); !granted) {
        reject(request, 400, granted.error(), headers);
        return;
    }
    // Refuses early on the declared length. A request without one counts as 0 and passes, so the
    // count kept while reading is what enforces the limit.
    goffset declared = incoming ? soup_message_headers_get_content_length(incoming) : 0;
    if (declared > static_cast<goffset>(kMaxArgsBytes)) {
        reject(request, 413, args_too_large(call.name), headers);
        return;
    }
    GInputStream* stream = webkit_uri_scheme_request_get_http_body(request);
    // No body at all is handled as empty arguments, and parse_call_args decides whether the
    // command accepts that.
    if (!stream) {
        answer_call(request, call, "", headers);
        return;
    }
    auto read = std::make_unique<BodyRead>();
    // The read goes on after this handler returns, so the request needs a reference of its own.
    // The stream comes with one already, so none is added.
    read->request = WEBKIT_URI_SCHEME_REQUEST(g_object_ref(request));
    read->stream = stream;
    // `call` and `headers` are empty shells from here on; nothing below may use them.
    read->call = std::move(call);
    read->headers = std::move(headers);
    read_more(std::move(read));
}

} // namespace

void register_schemes(Shell& shell, const AppCfg& cfg) {
    static AppCfg served; // the scheme handler lives as long as the process
    // Copied into static storage because the handler keeps a pointer to it across requests.
    served = cfg;
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(shell.context);
    // Both schemes need both marks: secure, so that they are not treated as mixed content, and
    // CORS-enabled, so that pages may send cross-origin requests to them.
    for (const char* scheme : {kAppScheme, "desk"}) {
        webkit_security_manager_register_uri_scheme_as_secure(security, scheme);
        webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme);
    }
    webkit_web_context_register_uri_scheme(shell.context, kAppScheme, serve_app, &served, nullptr);
    // Takes no user data: serve_command gets its state from the_shell() at each request, so
    // handlers set later are seen.
    webkit_web_context_register_uri_scheme(shell.context, std::string(kCommandScheme).c_str(),
                                           serve_command, nullptr, nullptr);
}

} // namespace vh::shell
