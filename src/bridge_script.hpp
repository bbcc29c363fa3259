#pragma once
// The page bridge: the script that the window shell injects into the main
// frame of every page of the main window, at document start, before the page
// script. It defines `window.__deskBridge` (read-only, not enumerable) whose
// `invoke(name, args)` returns a promise.
//
// Wire contract between this script and the shell's "desk" scheme:
//   request   POST desk://localhost/<encodeURIComponent(name)>
//             body: JSON.stringify(args ?? {})  (args of any kind; the shell
//             parses the body and hands the value on as PageCall::args)
//             Content-Type: text/plain, so the request stays a simple CORS
//             request (no preflight); cache: no-store.
//   origin    the shell takes the calling frame's origin from the request's
//             Origin header (never from the body or the address), the command
//             name from the path (percent-decoded), the window label from the
//             web view the request came from.
//   success   status 200, Content-Type application/json, body: the JSON value
//             (the text "null" for no value); the promise resolves with it.
//   rejection status 400, Content-Type text/plain; charset=utf-8, body: the
//             rejection text ("Command x not found", "... not allowed by ACL",
//             argument errors); the promise rejects with that text.
//   Both answers carry Access-Control-Allow-Origin with the request's Origin
//   (or "*") and Cache-Control: no-store. A body that is not JSON is rejected
//   the same way, with the reader's message.
//
// The script keeps its own references to fetch and JSON taken at document
// start, so a page that later replaces them does not change how calls travel.
#include <string_view>

namespace vh {

inline constexpr std::string_view kCommandScheme = "desk";
inline constexpr std::string_view kCommandOrigin = "desk://localhost";
inline constexpr std::string_view kCommandHttpOrigin = "http://desk.localhost";

std::string_view bridge_script();

} // namespace vh
