// The probe switches and the page memory limit as the environment may hold
// them: any text gives a setting, and only plain numbers give their value.
#include "page/probe.hpp"
#include "start/recovery.hpp"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

namespace {

bool digits(std::string_view text) {
    return !text.empty() && text.find_first_not_of("0123456789") == std::string_view::npos;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // Environment values end at the first NUL.
    std::string text(reinterpret_cast<const char*>(data), size);
    text.resize(std::char_traits<char>::length(text.c_str()));

    if (vh::probe_flag(text.c_str()) != (text == "1"))
        __builtin_trap();
    std::uint64_t ms = vh::parse_probe_ms(text.c_str());
    std::string_view number = text;
    if (number.starts_with('+'))
        number.remove_prefix(1);
    if (ms != vh::kDefaultProbeMs && !digits(number))
        __builtin_trap();
    if (digits(number) && number.size() < 19 && ms != std::stoull(std::string(number)))
        __builtin_trap();

    if (auto mb = vh::page_memory_limit_mb(text.c_str())) {
        if (!digits(text) || *mb < vh::kMinPageMemoryMb ||
            (text.size() < 19 && *mb != std::stoull(text)))
            __builtin_trap();
    }

    setenv("VARNHOLT_PROBE", text.c_str(), 1);
    setenv("VARNHOLT_PROBE_MS", text.c_str(), 1);
    vh::ProbeSettings settings = vh::read_probe_settings();
    if (settings.on != (text == "1") || settings.delayMs != ms)
        __builtin_trap();
    return 0;
}
