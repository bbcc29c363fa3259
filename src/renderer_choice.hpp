#pragma once
// Which renderer the web view uses, chosen from the machine before it starts.
// With a GPU the web view's own default (hardware GL through DMA-BUF) is the
// fast path. Without one, that path composites on the processor: its
// painting runs on threads beside the page's, which pays on two or more
// processors and halves the frame rate on one. On a single processor the
// web view draws without DMA-BUF, where the page's thread paints each frame
// itself at about half the processor time.
#include "startup.hpp"

#include <filesystem>
#include <string>
#include <vector>

namespace vh {

// What the machine offers for drawing, as far as the choice needs it.
struct MachineGraphics {
    bool renderNode = false; // a DRM render node this user can open
    bool softwareGl = false; // GL on it would be a software rasteriser
    unsigned processors = 1; // processors this process may run on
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
// switches that force GL onto a software rasteriser; the processors come
// from this process's affinity (what taskset or a container allows), which
// the web processes inherit. Reads a directory and a few links only, so it
// costs nothing measurable at start-up.
MachineGraphics probe_graphics(const std::filesystem::path& root, const EnvLookup& env);

// The settings to add to the environment before the web view starts.
std::vector<EnvSetting> choose_renderer(const MachineGraphics& machine, const EnvLookup& env);

} // namespace vh
