/*
 * Checks the renderer decision in two halves that meet in MachineGraphics. The first table hands
 * choose_renderer a ready-made machine and a set of variables, and compares the settings it
 * returns. The second builds a small dev and sys tree in a temporary folder with FakeMachine, lets
 * probe_graphics read it from that root, and compares the two flags it finds. Both take their
 * variables from the case through env_of.
 */
#include "env_fixture.hpp"
#include "start/renderer_choice.hpp"

#include <gtest/gtest.h>
#include <map>
#include <unistd.h>

namespace vh {
namespace {

using testing::Env;
using testing::env_of;

// Expected when there is no render node or GL runs in software, as long as the user has set none
// of the renderer variables tried below.
const std::vector<EnvSetting> kCpuPath = {{"WEBKIT_DISABLE_DMABUF_RENDERER", "1"}};
const std::vector<EnvSetting> kUntouched = {};

TEST(RendererChoice, FollowsTheMachineUnlessTheUserChose) {
    struct Case {
        const char* what;
        // Filled in the order render node, software GL: {true, true} is a render node whose GL is
        // drawn in software.
        MachineGraphics machine;
        Env env;
        std::vector<EnvSetting> applied;
    } cases[] = {
        {"no render node", {false, false}, {}, kCpuPath},
        {"render node with hardware GL", {true, false}, {}, kUntouched},
        {"render node with software GL", {true, true}, {}, kCpuPath},
        {"unrelated variables change nothing", {false, false}, {{"WEBKIT_DEBUG", "all"}}, kCpuPath},
        // The user's own setting wins, whatever its value and whatever the machine.
        {"user keeps the default",
         {false, false},
         {{"WEBKIT_DISABLE_DMABUF_RENDERER", "0"}},
         kUntouched},
        {"user turns compositing off",
         {false, false},
         {{"WEBKIT_DISABLE_COMPOSITING_MODE", "1"}},
         kUntouched},
        {"user picks CPU painting on a GPU",
         {true, false},
         {{"WEBKIT_SKIA_ENABLE_CPU_RENDERING", "1"}},
         kUntouched},
        {"user setting that is empty",
         {true, true},
         {{"WEBKIT_DISABLE_DMABUF_RENDERER", ""}},
         kUntouched},
    };
    for (const Case& c : cases)
        EXPECT_EQ(choose_renderer(c.machine, env_of(c.env)), c.applied) << c.what;
}

// A machine description on disk: render nodes and their kernel drivers.
struct FakeMachine {
    std::filesystem::path root;
    FakeMachine() {
        char pattern[] = "/tmp/vh-machine.XXXXXX";
        // mkdtemp writes the chosen name over the Xs, so the pattern has to be a writable array
        // and not a string literal.
        root = mkdtemp(pattern);
    }
    ~FakeMachine() { std::filesystem::remove_all(root); }
    void render_node(const std::string& name, const std::string& driver) {
        std::filesystem::create_directories(root / "dev/dri");
        // An ordinary empty file stands in for the device node, which needs no root to create.
        FILE* node = std::fopen((root / "dev/dri" / name).c_str(), "w");
        std::fclose(node);
        auto device = root / "sys/class/drm" / name / "device";
        std::filesystem::create_directories(device);
        // The link dangles: from sys/class/drm/renderD128/device it points to
        // sys/bus/pci/drivers/i915, which is never created. The driver's name can therefore come
        // from the link's text alone, not from following it.
        if (!driver.empty())
            std::filesystem::create_symlink("../../../../bus/pci/drivers/" + driver,
                                            device / "driver");
    }
};

TEST(RendererChoice, ProbesRenderNodesAndTheirDrivers) {
    struct Case {
        const char* what;
        // A card0 entry goes through render_node as well: dev/dri then exists and has a driver
        // link, yet must not count as a render node.
        std::vector<std::pair<std::string, std::string>> nodes; // name, kernel driver
        Env env;
        bool renderNode, softwareGl;
    } cases[] = {
        {"no dev/dri at all", {}, {}, false, false},
        {"only a display node", {{"card0", "i915"}}, {}, false, false},
        {"an Intel GPU", {{"renderD128", "i915"}}, {}, true, false},
        {"a driver we do not know keeps the hardware path",
         {{"renderD128", "newgpu"}},
         {},
         true,
         false},
        {"a virtual GEM node only", {{"renderD128", "vgem"}}, {}, true, true},
        {"a virtual node beside a real GPU",
         {{"renderD128", "vgem"}, {"renderD129", "amdgpu"}},
         {},
         true,
         false},
        {"GL forced to software",
         {{"renderD128", "i915"}},
         {{"LIBGL_ALWAYS_SOFTWARE", "1"}},
         true,
         true},
        {"the software switch turned off",
         {{"renderD128", "i915"}},
         {{"LIBGL_ALWAYS_SOFTWARE", "0"}},
         true,
         false},
        {"Gallium told to use llvmpipe",
         {{"renderD128", "amdgpu"}},
         {{"GALLIUM_DRIVER", "llvmpipe"}},
         true,
         true},
    };
    for (const Case& c : cases) {
        // A new folder for each case, so that no node of an earlier row is found by a later one.
        FakeMachine machine;
        for (const auto& [name, driver] : c.nodes)
            machine.render_node(name, driver);
        MachineGraphics found = probe_graphics(machine.root, env_of(c.env));
        EXPECT_EQ(found.renderNode, c.renderNode) << c.what;
        EXPECT_EQ(found.softwareGl, c.softwareGl) << c.what;
    }
}

} // namespace
} // namespace vh
