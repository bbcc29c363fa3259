#pragma once
// Which renderer the web view uses, chosen from the machine before it starts.
// With a GPU the web view's own default (hardware GL through DMA-BUF) is the
// fast path. Without one, the web view draws either way on the processor:
// - its default composites through a software rasteriser whose threads
//   spread over every processor, so its frame rate grows with them (half
//   as many frames on one processor as on two);
// - without DMA-BUF the page's thread paints each frame itself, for about
//   half the processor time and in less memory, but on that one thread, so
//   more processors do not help.
// On one processor the second path draws twice the frames; on two the paths
// are level within the spread of runs, the second at half the cost. So it is
// chosen up to two processors, and from three on the default is kept.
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

// Without a usable GPU, the processors from which compositing on the
// processor draws more frames than painting on the page's thread alone.
inline constexpr unsigned kProcessorsForCompositing = 3;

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
