/*
 * Tells the format of a payload from its leading bytes and whether an ELF one matches the machine
 * of this build. Both checks go through starts_with, which tests the length first, so empty or
 * short input is rejected without reading past its end.
 */
#include "update/fetch/payload.hpp"

#include <algorithm>
#include <array>
#include <bit>

namespace vh {

namespace {

template <std::size_t N>
bool starts_with(std::span<const std::uint8_t> bytes, const std::array<std::uint8_t, N>& magic) {
    return bytes.size() >= N && std::equal(magic.begin(), magic.end(), bytes.begin());
}

constexpr std::array<std::uint8_t, 4> zip_local{0x50, 0x4B, 0x03, 0x04};
constexpr std::array<std::uint8_t, 4> zip_empty{0x50, 0x4B, 0x05, 0x06};
constexpr std::array<std::uint8_t, 4> zip_spanned{0x50, 0x4B, 0x07, 0x08};
constexpr std::array<std::uint8_t, 8> zip_spanned_marker{0x50, 0x4B, 0x30, 0x30,
                                                         0x50, 0x4B, 0x03, 0x04};
constexpr std::array<std::uint8_t, 2> mz{'M', 'Z'};
constexpr std::array<std::uint8_t, 8> msi{0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};
constexpr std::array<std::uint8_t, 4> elf{0x7F, 'E', 'L', 'F'};

// ELF identification of this build's target: class (1 = 32-bit, 2 = 64-bit),
// data (1 = little endian, 2 = big endian) and e_machine.
constexpr std::uint8_t host_data = std::endian::native == std::endian::little ? 1 : 2;
// Taken from the pointer size, so a 32-bit build accepts only 32-bit executables even on a 64-bit
// system.
constexpr std::uint8_t host_class = sizeof(void*) == 8 ? 2 : 1;

#if defined(__x86_64__)
constexpr std::uint16_t host_machine = 62; // EM_X86_64
#elif defined(__aarch64__)
constexpr std::uint16_t host_machine = 183; // EM_AARCH64
#elif defined(__i386__)
constexpr std::uint16_t host_machine = 3; // EM_386
#elif defined(__arm__)
constexpr std::uint16_t host_machine = 40; // EM_ARM
#elif defined(__riscv)
constexpr std::uint16_t host_machine = 243; // EM_RISCV
#else
constexpr std::uint16_t host_machine = 0; // unknown: nothing runs here
#endif

} // namespace

// The signatures exclude each other, so the order of the tests does not matter. Only the prefix is
// examined: a match does not show that the rest is intact, and anything starting with "MZ" is
// reported as Nsis.
Result<PayloadKind> payload_kind(std::span<const std::uint8_t> payload) {
    if (starts_with(payload, zip_local) || starts_with(payload, zip_empty) ||
        starts_with(payload, zip_spanned) || starts_with(payload, zip_spanned_marker))
        return PayloadKind::Zip;
    if (starts_with(payload, mz))
        return PayloadKind::Nsis;
    if (starts_with(payload, msi))
        return PayloadKind::Msi;
    if (starts_with(payload, elf))
        return PayloadKind::Elf;
    return fail(std::string(invalid_payload_message));
}

// The 20 bytes required reach just past e_machine, which fills bytes 18 and 19.
bool elf_runs_here(std::span<const std::uint8_t> payload) {
    // e_ident[EI_CLASS] at 4, e_ident[EI_DATA] at 5, e_machine at 18.
    if (!starts_with(payload, elf) || payload.size() < 20 || host_machine == 0)
        return false;
    const std::uint8_t data = payload[5];
    // e_machine is stored in the file's own byte order. For x86-64, 62 is 3E 00 in a little-endian
    // file and 00 3E in a big-endian one; both read as 62. An unknown data value takes the second
    // branch and then fails the comparison with host_data.
    const std::uint16_t machine =
        data == 1 ? static_cast<std::uint16_t>(payload[18] | (payload[19] << 8))
                  : static_cast<std::uint16_t>((payload[18] << 8) | payload[19]);
    return payload[4] == host_class && data == host_data && machine == host_machine;
}

} // namespace vh
