#pragma once
// The page bridge: two scripts that the window shell injects into the main
// frame of every page of the main window, at document start, before the page
// script.
//
// The page's half runs with the page's own scripts and defines
// `window.__deskBridge` (read-only, not enumerable), whose `invoke(name,
// args)` returns a promise. It cannot reach the app itself: it hands each
// call to the app's half, which runs in a script world of its own
// (kBridgeWorld) that no page script can see into. Only that world holds the
// script message handler (kBridgeHandler), so every message the app receives
// was written by the app's half: the arguments are no larger than
// kMaxArgsBytes (a larger call is refused there, before anything leaves the
// page's process) and the origin is read by the app's half itself from the
// frame it runs in. (WebKit tells the handler nothing of the frame that
// posted, only the value.) Both halves run in the main frame alone; a frame
// of another origin cannot reach the main frame's window to hand it a call.
//
// Between the halves (DOM events on the frame's window, which both halves
// listen to in the capture phase from document start, ahead of any page
// listener):
//   call   "varnholt-bridge-call", a CustomEvent whose detail is the text
//          "<id> <encodeURIComponent(name)> <JSON.stringify(args ?? {})>";
//          the app's half takes it with preventDefault(), so the page's half
//          knows at once when nobody took it.
//   reply  "varnholt-bridge-reply", detail "<id> =<JSON value>" (the promise
//          resolves with it; "=" alone is null) or "<id> !<text>" (the
//          promise rejects with the text).
// A page that dispatches these events itself gets what invoke gives it: the
// size check and the origin are the app's half's.
//
// To the app (the handler's message, a JS object):
//   {origin: self.origin, name: <decoded name>, args: <the JSON text>}
// and the handler replies with the text "=<JSON value>" or "!<rejection>".
#include <string>
#include <string_view>

namespace vh {

inline constexpr const char* kBridgeWorld = "varnholt-bridge";
inline constexpr const char* kBridgeHandler = "varnholtBridge";

// The page's half, for the page's own script world.
std::string_view bridge_page_script();

// The app's half, for kBridgeWorld, with the size limit filled in.
std::string bridge_world_script();

// The handler's answers, as the app's half reads them.
std::string bridge_reply_value(std::string_view json);
std::string bridge_reply_rejection(std::string_view text);

} // namespace vh
