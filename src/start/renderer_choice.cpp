/*
 * Reads the render nodes and the drivers behind them, then turns the result into at most one
 * environment setting. probe_graphics fills two flags and choose_renderer decides from these and
 * the environment. Neither changes the environment, so the caller must apply the returned setting
 * before the web view starts.
 */
#include "start/renderer_choice.hpp"

#include <algorithm>
#include <string_view>
#include <unistd.h>

namespace vh {
namespace {

// Kernel drivers that offer a render node but no GL of their own: Mesa
// draws on them with its software rasteriser.
constexpr std::string_view kSoftwareDrivers[] = {"vgem", "vkms"};

// Mesa's boolean reading of its switches.
bool truthy(const std::optional<std::string>& value) {
    if (!value)
        return false;
    std::string lower = *value;
    // The lambda takes unsigned char because tolower is undefined for most negative values, which
    // a plain char above 0x7f can become.
    std::ranges::transform(lower, lower.begin(), [](unsigned char c) { return std::tolower(c); });
    return lower == "1" || lower == "true" || lower == "y" || lower == "yes";
}

bool gl_forced_to_software(const EnvLookup& env) {
    if (truthy(env("LIBGL_ALWAYS_SOFTWARE")))
        return true;
    auto gallium = env("GALLIUM_DRIVER");
    return gallium && (*gallium == "llvmpipe" || *gallium == "softpipe" || *gallium == "swr");
}

} // namespace

MachineGraphics probe_graphics(const std::filesystem::path& root, const EnvLookup& env) {
    MachineGraphics machine;
    bool hardware = false;
    std::error_code error;
    // With the error code, a missing dev/dri gives an empty loop and not an exception, so
    // renderNode stays false.
    for (const auto& entry : std::filesystem::directory_iterator(root / "dev/dri", error)) {
        std::string name = entry.path().filename().string();
        if (!name.starts_with("renderD") || access(entry.path().c_str(), R_OK | W_OK) != 0)
            continue;
        machine.renderNode = true;
        std::error_code linkError;
        auto driver = std::filesystem::read_symlink(root / "sys/class/drm" / name / "device/driver",
                                                    linkError);
        std::string driverName = linkError ? "" : driver.filename().string();
        if (std::ranges::find(kSoftwareDrivers, driverName) == std::end(kSoftwareDrivers))
            hardware = true; // unknown drivers keep the web view's own choice
    }
    // One hardware node is enough: vgem beside a GPU driver leaves hardware true, and then only
    // the environment can set this flag.
    machine.softwareGl = machine.renderNode && (!hardware || gl_forced_to_software(env));
    return machine;
}

std::vector<EnvSetting> choose_renderer(const MachineGraphics& machine, const EnvLookup& env) {
    for (const char* name : kRendererVariables) {
        if (env(name))
            return {};
    }
    if (machine.renderNode && !machine.softwareGl)
        return {};
    return {{"WEBKIT_DISABLE_DMABUF_RENDERER", "1"}};
}

} // namespace vh
