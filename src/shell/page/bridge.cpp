// The page bridge's native end: a script message handler with reply, held
// by the bridge's own script world, so that only the bridge's script (which
// refuses arguments over the limit before posting) can send it anything.
// Nothing else carries calls: the app's process never sees a page's request
// body.
#include "page/bridge_script.hpp"
#include "page/commands.hpp"
#include "shell/shell.hpp"

#include <optional>
#include <string>

namespace vh::shell {
namespace {

// A member of the message as exact bytes (a name with a NUL in it stays
// that name), or nothing when it is missing or not a string.
std::optional<std::string> text_member(JSCValue* message, const char* name) {
    JSCValue* member = jsc_value_object_get_property(message, name);
    std::optional<std::string> text;
    if (member && jsc_value_is_string(member)) {
        GBytes* bytes = jsc_value_to_string_as_bytes(member);
        gsize size = 0;
        const auto* data = static_cast<const char*>(g_bytes_get_data(bytes, &size));
        text.emplace(data ? data : "", size);
        g_bytes_unref(bytes);
    }
    if (member)
        g_object_unref(member);
    return text;
}

std::string answer(const MainWindow& main, JSCValue* message) {
    Shell& shell = the_shell();
    if (!jsc_value_is_object(message))
        return bridge_reply_rejection("not a page call");
    auto origin = text_member(message, "origin");
    auto name = text_member(message, "name");
    auto body = text_member(message, "args");
    if (!origin || !name || !body)
        return bridge_reply_rejection("not a page call");
    if (!shell.onGrant || !shell.onCall)
        return bridge_reply_rejection("the app is not ready");
    PageCall call;
    call.label = main.spec.label; // the handler belongs to this window's view alone
    call.origin = std::move(*origin);
    call.name = std::move(*name);
    // The grant first, from the calling frame's origin and the name alone.
    if (Status granted = shell.onGrant(call); !granted)
        return bridge_reply_rejection(granted.error());
    auto args = parse_call_args(call.name, *body);
    if (!args)
        return bridge_reply_rejection(args.error());
    call.args = std::move(*args);
    Result<nlohmann::ordered_json> reply = shell.onCall(call); // keeps member order
    if (!reply)
        return bridge_reply_rejection(reply.error());
    return bridge_reply_value(reply->dump());
}

gboolean on_call(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply,
                 gpointer data) {
    const auto* main = static_cast<const MainWindow*>(data);
    std::string text = answer(*main, message);
    GBytes* bytes = g_bytes_new(text.data(), text.size());
    JSCValue* value = jsc_value_new_string_from_bytes(jsc_value_get_context(message), bytes);
    webkit_script_message_reply_return_value(reply, value);
    g_object_unref(value);
    g_bytes_unref(bytes);
    return TRUE;
}

} // namespace

void add_bridge(MainWindow& main, WebKitUserContentManager* content) {
    std::string signal = "script-message-with-reply-received::" + std::string(kBridgeHandler);
    g_signal_connect(content, signal.c_str(), G_CALLBACK(on_call), &main);
    webkit_user_content_manager_register_script_message_handler_with_reply(content, kBridgeHandler,
                                                                           kBridgeWorld);
    WebKitUserScript* world = webkit_user_script_new_for_world(
        bridge_world_script().c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
        WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, kBridgeWorld, nullptr, nullptr);
    webkit_user_content_manager_add_script(content, world);
    webkit_user_script_unref(world);
    WebKitUserScript* page = webkit_user_script_new(
        std::string(bridge_page_script()).c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
        WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content, page);
    webkit_user_script_unref(page);
}

} // namespace vh::shell
