#pragma once
// Release signatures in the minisign format, checked with libsodium before
// any downloaded installer is used.
#include "base/result.hpp"

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace vh {

struct MinisignPublicKey {
    std::array<std::uint8_t, 8> keyId{};
    std::array<std::uint8_t, 32> key{}; // Ed25519
};

struct MinisignSignature {
    bool prehashed = false; // "ED": the signature covers the BLAKE2b-512 digest of the payload
    std::array<std::uint8_t, 8> keyId{};
    std::array<std::uint8_t, 64> signature{};
    std::string trustedComment; // without the "trusted comment: " prefix
    std::array<std::uint8_t, 64> globalSignature{};
};

inline constexpr std::string_view minisign_invalid_encoding = "Invalid encoding in minisign data";
inline constexpr std::string_view minisign_unsupported_algorithm =
    "This signature algorithm is not supported by this implementation";

// `text` is the base64 of a whole minisign public-key file.
Result<MinisignPublicKey> parse_minisign_public_key(std::string_view text);
// `text` is the base64 of a whole minisign signature file.
Result<MinisignSignature> parse_minisign_signature(std::string_view text);

// Checks `payload` against the signature text with the public key text, then
// that a version named in the trusted comment ("version:1.2.0" as one of its
// tab-separated fields) is the offered one. Without such a field the check
// passes unless `requireSignedVersion`.
Status verify_release(std::span<const std::uint8_t> payload, std::string_view signature,
                      std::string_view pubkey, std::string_view offered_version,
                      bool requireSignedVersion);

inline Status verify_release(std::string_view payload, std::string_view signature,
                             std::string_view pubkey, std::string_view offered_version,
                             bool requireSignedVersion) {
    return verify_release(
        std::span(reinterpret_cast<const std::uint8_t*>(payload.data()), payload.size()), signature,
        pubkey, offered_version, requireSignedVersion);
}

} // namespace vh
