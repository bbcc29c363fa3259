#pragma once
// The page commands: grant check, then dispatch.
#include "desk.hpp"
#include "page/grants.hpp"
#include "window.hpp"

#include <nlohmann/json.hpp>

namespace vh {

// What a call settles with. Ordered, so that BootInfo keeps its member order
// {start, lang, ver} on the wire.
using PageReply = nlohmann::ordered_json;

// Settles one call: a JSON value (null for every command but desk_boot), or
// the rejection text. `call.args` that is not a JSON object counts as an
// object without members. The grant table is resolved once at start.
Result<PageReply> handle_page_call(Desk& desk, App& app, const GrantTable& grants,
                                   const PageCall& call);

// A call's arguments travel as JSON text of at most this many bytes: the
// bridge's own script refuses a larger call before it leaves the page's
// process, and the app refuses one again.
inline constexpr std::size_t kMaxArgsBytes = 64 * 1024;

// The rejection of a call whose arguments are larger than kMaxArgsBytes.
std::string args_too_large(std::string_view name);

// Reads a call's arguments: empty is an object without members; more than
// kMaxArgsBytes or text that is not JSON is a rejection.
Result<nlohmann::json> parse_call_args(std::string_view name, std::string_view body);

// The same with the table resolved from desk.cfg for this one call.
Result<PageReply> handle_page_call(Desk& desk, App& app, const PageCall& call);

} // namespace vh
