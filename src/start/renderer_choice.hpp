#pragma once
// Which renderer the web view uses, chosen from the machine before it starts.
// With a GPU the web view's own default (hardware GL through DMA-BUF) is the
// fast path. Without one, that path composites through a software
// rasteriser: on a single processor it draws fewer frames (half on 2D
// canvas), and on two no more, at up to twice the processor time and in
// more memory. So the web view draws without DMA-BUF there, the page's
// thread painting each frame.
#include "start/startup.hpp"

#include <filesystem>
#include <string>
#include <vector>

namespace vh {

// What the machine offers for drawing, as far as the choice needs it.
struct MachineGraphics {
    bool renderNode = false; // a DRM render node this user can open
    bool softwareGl = false; // GL on it would be a software rasteriser
};

struct EnvSetting {
    std::string name;
    std::string value;
    bool operator==(const EnvSetting&) const = default;
};

// The web view's variables that pick its renderer. A user who set any of
// them (to any value) has chosen, and the app leaves the choice alone.
inline constexpr const char* kRendererVariables[] = {
    "WEBKIT_DISABLE_DMABUF_RENDERER",
    "WEBKIT_DISABLE_COMPOSITING_MODE",
    "WEBKIT_SKIA_ENABLE_CPU_RENDERING",
};

// Looks at the machine under root ("/" normally): the render nodes in
// dev/dri, each one's kernel driver in sys/class/drm, and the environment
// switches that force GL onto a software rasteriser. Reads a directory and
// a few links only, so it costs nothing measurable at start-up.
MachineGraphics probe_graphics(const std::filesystem::path& root, const EnvLookup& env);

// The settings to add to the environment before the web view starts.
std::vector<EnvSetting> choose_renderer(const MachineGraphics& machine, const EnvLookup& env);

} // namespace vh
