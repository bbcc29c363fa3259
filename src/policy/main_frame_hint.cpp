// The page's own link clicks and form submissions, known before the web view
// asks about the navigation they start: such a navigation to another site is
// cancelled before its request leaves the app.
#include "policy/navigation.hpp"

namespace vh {
namespace {

// Scheme, host, port and path: the address up to its query or fragment.
std::string_view without_query(std::string_view address) {
    return address.substr(0, address.find_first_of("?#"));
}

} // namespace

std::optional<MainFrameHint> parse_main_frame_hint(std::string_view message) {
    auto space = message.find(' ');
    if (space == std::string_view::npos || space + 1 == message.size())
        return std::nullopt;
    std::string_view kind = message.substr(0, space);
    MainFrameHint hint;
    if (kind == "link")
        hint.cause = NavCause::Link;
    else if (kind == "form")
        hint.cause = NavCause::Form;
    else
        return std::nullopt;
    hint.address = std::string(message.substr(space + 1));
    return hint;
}

bool hint_matches(const MainFrameHint& hint, std::string_view address, NavCause cause) {
    if (cause != hint.cause)
        return false;
    switch (cause) {
    case NavCause::Link:
        return address == hint.address;
    case NavCause::Form:
        return without_query(address) == without_query(hint.address);
    case NavCause::Other:
        return false;
    }
    return false;
}

// Runs in the main frame only, in its own world, from the start of each
// document. It listens last (bubbling to the window), so a page that cancels
// the click or the submission sends no hint; one that stops it from
// bubbling sends none either, and its navigation is then decided at its
// response like any other. Modified clicks open windows, not the page.
std::string_view main_frame_hint_script() {
    return R"JS((function () {
  'use strict';
  const handlers = window.webkit && window.webkit.messageHandlers;
  const handler = handlers && handlers.varnholtMainFrame;
  if (!handler)
    return;
  function targetsPage(target) {
    if (!target) {
      const base = document.querySelector('base[target]');
      target = base ? base.target : '';
    }
    return ['', '_self', '_top', '_parent'].includes(String(target).toLowerCase());
  }
  addEventListener('click', function (event) {
    if (event.defaultPrevented || event.button !== 0 || event.ctrlKey || event.shiftKey ||
        event.metaKey || event.altKey)
      return;
    for (const node of event.composedPath()) {
      if (node.localName !== 'a' && node.localName !== 'area')
        continue;
      if (typeof node.href === 'string' && node.href && !node.hasAttribute('download') &&
          targetsPage(node.target))
        handler.postMessage('link ' + node.href);
      return;
    }
  });
  addEventListener('submit', function (event) {
    if (event.defaultPrevented || !(event.target instanceof HTMLFormElement))
      return;
    const form = event.target;
    const submitter = event.submitter;
    const action = submitter && submitter.hasAttribute('formaction') ? submitter.formAction
                                                                      : form.action;
    const target = submitter && submitter.hasAttribute('formtarget') ? submitter.formTarget
                                                                      : form.target;
    if (targetsPage(target))
      handler.postMessage('form ' + action);
  });
})();
)JS";
}

} // namespace vh
