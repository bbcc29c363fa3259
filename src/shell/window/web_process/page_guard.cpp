// Loaded by the web view into each of its web processes. The window is asked
// about a navigation before its request is made but is not told whether the
// page or a frame inside it navigates; the web process knows, just before
// the request goes out. There the page's own request for an address the
// window does not keep is sent to a dead end instead, so that site never
// hears of it, and the window decides the address when that load fails
// (on_load_failed in main_window.cpp). Frames load what they load.
#include "base/idn.hpp"
#include "policy/navigation.hpp"

#include <optional>
#include <string_view>
#include <webkit2/webkit-web-extension.h>

namespace {

vh::AppCfg& guarded() {
    static vh::AppCfg cfg; // only the hosts are used
    return cfg;
}

std::optional<std::string_view> fetch_dest(WebKitURIRequest* request) {
    SoupMessageHeaders* headers = webkit_uri_request_get_http_headers(request);
    const char* dest = headers ? soup_message_headers_get_one(headers, "Sec-Fetch-Dest") : nullptr;
    return dest ? std::optional<std::string_view>(dest) : std::nullopt;
}

gboolean on_send_request(WebKitWebPage* page, WebKitURIRequest* request,
                         WebKitURIResponse* redirected, gpointer) {
    const gchar* address = webkit_uri_request_get_uri(request);
    const gchar* pageAddress = webkit_web_page_get_uri(page);
    if (!address)
        return FALSE;
    const gchar* from = redirected ? webkit_uri_response_get_uri(redirected) : nullptr;
    if (!vh::is_page_request(fetch_dest(request), address, pageAddress ? pageAddress : "",
                             from ? std::optional<std::string_view>(from) : std::nullopt) ||
        vh::page_request_may_go(guarded(), address))
        return FALSE;
    // Cancelling here would leave the page on an empty document; a load
    // that fails keeps the page as it was.
    webkit_uri_request_set_uri(request, vh::stopped_request_address(address).c_str());
    return FALSE;
}

void on_page_created(WebKitWebExtension*, WebKitWebPage* page, gpointer) {
    g_signal_connect(page, "send-request", G_CALLBACK(on_send_request), nullptr);
}

std::vector<std::string> strings_of(GVariant* list) {
    std::vector<std::string> out;
    GVariantIter iter;
    g_variant_iter_init(&iter, list);
    const gchar* each = nullptr;
    while (g_variant_iter_next(&iter, "&s", &each))
        out.emplace_back(each);
    return out;
}

} // namespace

// The web view gives every host in its ASCII form already; one that is not
// is refused, and the request is then stopped and left to the window.
vh::Result<std::string> vh::idn_to_ascii(const std::string&) {
    return fail("international names are left to the window");
}

// The window of another version (an update replaced the program but not this
// file) says something else: then nothing is guarded here, and the window
// still decides the page's new document at its response.
extern "C" G_MODULE_EXPORT void
webkit_web_extension_initialize_with_user_data(WebKitWebExtension* extension, GVariant* data) {
    if (!data || !g_variant_is_of_type(data, G_VARIANT_TYPE(vh::kPageGuardData)))
        return;
    guint32 version = 0;
    g_variant_get_child(data, 0, "u", &version);
    if (version != vh::kPageGuardVersion)
        return;
    GVariant* hosts = g_variant_get_child_value(data, 1);
    GVariant* signIn = g_variant_get_child_value(data, 2);
    guarded().hosts = strings_of(hosts);
    guarded().authInWindow = strings_of(signIn);
    g_variant_unref(hosts);
    g_variant_unref(signIn);
    g_signal_connect(extension, "page-created", G_CALLBACK(on_page_created), nullptr);
}
