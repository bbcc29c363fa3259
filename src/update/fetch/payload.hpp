#pragma once
// What a release payload is, told by its first bytes.
#include "base/result.hpp"

#include <cstdint>
#include <span>
#include <string_view>

namespace vh {

enum class PayloadKind {
    Zip,  // zip archive holding an installer (or, on Linux, the executable)
    Nsis, // Windows installer program ("MZ")
    Msi,  // Windows Installer package
    Elf,  // Linux executable
};

inline constexpr std::string_view invalid_payload_message = "invalid updater binary format";

// The kind, or "invalid updater binary format" for other bytes and for too few.
Result<PayloadKind> payload_kind(std::span<const std::uint8_t> payload);
inline Result<PayloadKind> payload_kind(std::string_view payload) {
    return payload_kind(
        std::span(reinterpret_cast<const std::uint8_t*>(payload.data()), payload.size()));
}

// True when an ELF payload is a 64-bit or 32-bit executable for the machine
// this program was built for (class, byte order and machine all match).
bool elf_runs_here(std::span<const std::uint8_t> payload);
inline bool elf_runs_here(std::string_view payload) {
    return elf_runs_here(
        std::span(reinterpret_cast<const std::uint8_t*>(payload.data()), payload.size()));
}

} // namespace vh
