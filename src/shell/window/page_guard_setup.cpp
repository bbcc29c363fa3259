// Hands the web processes the guard of the page's own requests
// (web_process/page_guard.cpp) and the hosts it needs.
#include "policy/navigation.hpp"
#include "shell/shell.hpp"

#include <filesystem>
#include <system_error>

namespace vh::shell {
namespace {

// Beside the program in a build tree; in the library folder once installed,
// found from the program's own place (an install may be moved).
std::optional<std::filesystem::path> page_guard_folder() {
    std::error_code error;
    const std::filesystem::path program = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error)
        return std::nullopt;
    const std::filesystem::path here = program.parent_path();
    for (const std::filesystem::path& folder :
         {here / "web-process", here / VH_PAGE_GUARD_FROM_BINDIR}) {
        if (std::filesystem::is_regular_file(folder / "varnholt-page-guard.so", error))
            return folder.lexically_normal();
    }
    return std::nullopt;
}

GVariant* string_list(const std::vector<std::string>& entries) {
    GVariantBuilder builder;
    g_variant_builder_init(&builder, G_VARIANT_TYPE("as"));
    for (const std::string& entry : entries)
        g_variant_builder_add(&builder, "s", entry.c_str());
    return g_variant_builder_end(&builder);
}

} // namespace

void guard_page_requests(WebKitWebContext* context, const AppCfg& cfg) {
    // Without it, the page's new document is still decided at its response.
    auto folder = page_guard_folder();
    if (!folder)
        return;
    webkit_web_context_set_web_extensions_directory(context, folder->c_str());
    webkit_web_context_set_web_extensions_initialization_user_data(
        context, g_variant_new("(u@as@as)", kPageGuardVersion, string_list(cfg.hosts),
                               string_list(cfg.authInWindow)));
}

} // namespace vh::shell
