// Work started early so that the launcher's first request finds it done.
#include "base/url.hpp"
#include "shell/shell.hpp"

namespace vh::shell {

void warm_up_network(Shell& shell, const AppCfg& cfg) {
    // The launcher's reachability request goes to the start address: its
    // host name is looked up while the web process still starts.
    if (auto start = parse_url(cfg.start); start && start->host)
        webkit_web_context_prefetch_dns(shell.context, start->host->c_str());
}

} // namespace vh::shell
