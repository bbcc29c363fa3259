// The renderer choice, applied to the environment the web processes inherit.
#include "shell/shell.hpp"
#include "start/renderer_choice.hpp"

namespace vh::shell {

void apply_renderer_choice() {
    for (const EnvSetting& setting : choose_renderer(probe_graphics("/", process_env), process_env))
        g_setenv(setting.name.c_str(), setting.value.c_str(), TRUE);
}

} // namespace vh::shell
