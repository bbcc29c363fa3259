#pragma once
// The page commands: grant check, then dispatch.
#include "desk.hpp"
#include "grants.hpp"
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

// The same with the table resolved from desk.cfg for this one call.
Result<PageReply> handle_page_call(Desk& desk, App& app, const PageCall& call);

} // namespace vh
