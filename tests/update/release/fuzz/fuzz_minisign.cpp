// minisign public keys and signatures from arbitrary bytes. Input: one mode
// byte, then a key file and a signature file separated by a NUL byte (without
// the NUL, the whole rest is tried as either, against the committed key). Bit
// 0 of the mode says whether the files are given raw (base64-encoded here, so
// that the line reading behind the base64 is reached) or already as base64.
#include "update/release/minisign.hpp"

#include <cstddef>
#include <cstdint>
#include <sodium.h>
#include <string>

namespace {

std::string to_base64(std::string_view bytes) {
    std::string out(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()),
                      bytes.size(), sodium_base64_VARIANT_ORIGINAL);
    out.pop_back();
    return out;
}

// The maker's public key from the built-in settings.
constexpr std::string_view fixed_key = "dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXkgQzgzMTI"
                                       "5RTg1RThBRUYwQwpSV1FNNzRwZTZDa3h5UEE2"
                                       "MHVrYjAwVlN3TzVIcG1WajgwcWVieFAwVVUvR2ZDRUY1dFRRb01yaQo=";

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0)
        return 0;
    const bool raw = data[0] & 1;
    const bool requireSignedVersion = data[0] & 2;
    const std::string_view rest(reinterpret_cast<const char*>(data + 1), size - 1);
    const auto encode = [&](std::string_view part) {
        return raw ? to_base64(part) : std::string(part);
    };

    if (const auto nul = rest.find('\0'); nul != std::string_view::npos) {
        const std::string key = encode(rest.substr(0, nul));
        const std::string sig = encode(rest.substr(nul + 1));
        (void)vh::verify_release(std::string_view("payload"), sig, key, "1.2.0",
                                 requireSignedVersion);
        return 0;
    }
    const std::string text = encode(rest);
    (void)vh::parse_minisign_public_key(text);
    (void)vh::parse_minisign_signature(text);
    (void)vh::verify_release(std::string_view("payload"), text, fixed_key, "1.2.0",
                             requireSignedVersion);
    (void)vh::verify_release(std::string_view("payload"), fixed_key, text, "1.2.0", false);
    return 0;
}
