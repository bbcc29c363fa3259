/*
 * Decodes minisign key and signature files and checks a payload against them with libsodium.
 * verify_release parses both texts, compares their key ids, verifies the payload's signature, then
 * the global signature over the trusted comment, and last compares the version in that comment
 * with the offered one. The comment is read last because its version means something only once the
 * global signature has vouched for it. Both parsers go through file_lines, which also gets
 * libsodium initialised before its first use here.
 */
#include "update/release/minisign.hpp"

#include "base/utf8.hpp"
#include "update/release/semver.hpp"

#include <algorithm>
#include <optional>
#include <sodium.h>
#include <vector>

namespace vh {
namespace {

void ensure_sodium() {
    // sodium_init is safe to call from several threads and more than once.
    static const bool ready = sodium_init() >= 0;
    (void)ready;
}

// Standard base64 with padding, nothing else accepted (no white space, no
// trailing bytes, no stray bits).
std::optional<std::vector<std::uint8_t>> from_base64(std::string_view text) {
    // Four characters carry three bytes, and the extra 3 cover the division rounding down. A key
    // line of 56 characters gets 45 bytes of room and decodes to 42.
    std::vector<std::uint8_t> out(text.size() / 4 * 3 + 3);
    std::size_t size = 0;
    // The first null allows no characters to be skipped. The last one, in place of an end pointer,
    // makes libsodium fail unless the whole text was consumed.
    if (sodium_base642bin(out.data(), out.size(), text.data(), text.size(), nullptr, &size, nullptr,
                          sodium_base64_VARIANT_ORIGINAL) != 0)
        return std::nullopt;
    out.resize(size);
    return out;
}

// Lines as a text editor sees them: split at line feeds, a carriage return
// before the feed dropped, no empty last line after a final feed.
std::vector<std::string_view> lines_of(std::string_view text) {
    // These are views into `text`, which must outlive them. "a\r\n\nb\n" gives "a", an empty line
    // and "b".
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        const auto end = text.find('\n');
        auto line = text.substr(0, end);
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        lines.push_back(line);
        if (end == std::string_view::npos)
            break;
        text.remove_prefix(end + 1);
    }
    return lines;
}

// A minisign file as the settings and the feed carry it: the base64 of its
// text. The error texts say which file it is.
Result<std::vector<std::string>> file_lines(std::string_view base64, std::string_view notBase64,
                                            std::string_view notUtf8) {
    ensure_sodium();
    const auto file = from_base64(base64);
    if (!file)
        return fail(std::string(notBase64));
    const std::string_view text(reinterpret_cast<const char*>(file->data()), file->size());
    if (!valid_utf8(text))
        return fail(std::string(notUtf8));
    // The lines are copied into strings because the views point into `file`, which is gone once
    // this function returns.
    std::vector<std::string> lines;
    for (const auto line : lines_of(text))
        lines.emplace_back(line);
    return lines;
}

// Reads two bytes without checking the length, so callers must check the size first, as both
// parsers do.
bool is_ed_tag(std::span<const std::uint8_t> bytes) {
    return bytes[0] == 'E' && (bytes[1] == 'd' || bytes[1] == 'D');
}

Status check_signed_version(std::string_view comment, std::string_view offered,
                            bool requireSignedVersion) {
    std::optional<std::string_view> signed_version;
    // Walks the tab-separated fields and stops at the first one that starts with "version:". In
    // "timestamp:1\tversion:1.2.0" the first field ends at 11, the next starts at 12, and dropping
    // its 8-character label leaves "1.2.0". When no tab is left, `end` is the comment's size and
    // the next `start` lies past it, which ends the loop.
    for (std::size_t start = 0; start <= comment.size();) {
        const auto end = std::min(comment.find('\t', start), comment.size());
        const auto field = comment.substr(start, end - start);
        if (field.starts_with("version:")) {
            signed_version = field.substr(8);
            break;
        }
        start = end + 1;
    }
    if (!signed_version) {
        if (!requireSignedVersion)
            return {};
        return fail("The update signature does not specify the version it was signed for, which "
                    "`requireSignedVersion` requires. Re-sign and re-publish this release, or "
                    "disable `requireSignedVersion`.");
    }
    const auto a = parse_semver(strip_v_prefix(*signed_version));
    const auto b = parse_semver(strip_v_prefix(offered));
    // When both parse, "v1.2.0" equals "1.2.0", but 1.2.0+1 does not, since SemVer equality
    // includes build metadata. If either fails to parse, the two texts must be identical.
    const bool same = a && b ? *a == *b : *signed_version == offered;
    if (same)
        return {};
    return fail("The update was signed for version " + std::string(*signed_version) +
                " but the update endpoint announced version " + std::string(offered) +
                ". The endpoint response may have been tampered with to force installing a "
                "different release.");
}

} // namespace

Result<MinisignPublicKey> parse_minisign_public_key(std::string_view text) {
    const auto read =
        file_lines(text, "the public key is not valid base64 (RFC 4648, with padding)",
                   "the public key is not UTF-8 text once decoded from base64: it "
                   "must be the base64 of a minisign public-key file");
    if (!read)
        return fail(read.error());
    const auto& lines = *read;
    if (lines.size() < 2)
        return fail(std::string(minisign_invalid_encoding));
    const auto bytes = from_base64(lines[1]);
    if (!bytes || bytes->size() != 42)
        return fail(std::string(minisign_invalid_encoding));
    if (!is_ed_tag(*bytes))
        return fail(std::string(minisign_unsupported_algorithm));
    MinisignPublicKey key;
    std::copy_n(bytes->begin() + 2, 8, key.keyId.begin());
    std::copy_n(bytes->begin() + 10, 32, key.key.begin());
    return key;
}

Result<MinisignSignature> parse_minisign_signature(std::string_view text) {
    const auto read = file_lines(
        text, "the signature text is not valid base64 (RFC 4648, with padding)",
        "the signature text does not decode to UTF-8 text: it must be the base64 of the contents "
        "of the .minisig file made by minisign for the installer");
    if (!read)
        return fail(read.error());
    const auto& lines = *read;
    const auto invalid = [] { return fail(std::string(minisign_invalid_encoding)); };
    // The four lines needed are the leading comment, the signature, the trusted comment and the
    // global signature. Any further lines are ignored.
    if (lines.size() < 4)
        return invalid();

    MinisignSignature sig;
    const auto main = from_base64(lines[1]);
    // 74 bytes are the 2-byte tag, the 8-byte key id and the 64-byte signature. The size check
    // also keeps the fixed copies below in bounds.
    if (!main || main->size() != 74)
        return invalid();
    if (!is_ed_tag(*main))
        return fail(std::string(minisign_unsupported_algorithm));
    sig.prehashed = (*main)[1] == 'D';
    std::copy_n(main->begin() + 2, 8, sig.keyId.begin());
    std::copy_n(main->begin() + 10, 64, sig.signature.begin());

    constexpr std::string_view prefix = "trusted comment: ";
    if (!lines[2].starts_with(prefix))
        return invalid();
    // Kept byte for byte, because the global signature is verified over exactly this text.
    sig.trustedComment = lines[2].substr(prefix.size());

    const auto global = from_base64(lines[3]);
    if (!global || global->size() != 64)
        return invalid();
    std::copy(global->begin(), global->end(), sig.globalSignature.begin());
    return sig;
}

Status verify_release(std::span<const std::uint8_t> payload, std::string_view signature,
                      std::string_view pubkey, std::string_view offered_version,
                      bool requireSignedVersion) {
    const auto key = parse_minisign_public_key(pubkey);
    if (!key)
        return fail(key.error());
    const auto sig = parse_minisign_signature(signature);
    if (!sig)
        return fail(sig.error());
    // The id proves nothing about the signer. It gives a mismatched key its own error text before
    // the payload is hashed or verified.
    if (sig->keyId != key->keyId)
        return fail("The signature was created with a different key than the one provided");

    const auto failed = [] { return fail("The signature verification failed"); };
    if (sig->prehashed) {
        // The maximum output size, 64 bytes, selects BLAKE2b-512, and the null key makes it a
        // plain hash. A different length would give a different digest and fail every prehashed
        // signature.
        std::array<std::uint8_t, crypto_generichash_BYTES_MAX> digest{};
        crypto_generichash(digest.data(), digest.size(), payload.data(), payload.size(), nullptr,
                           0);
        if (crypto_sign_verify_detached(sig->signature.data(), digest.data(), digest.size(),
                                        key->key.data()) != 0)
            return failed();
    } else if (crypto_sign_verify_detached(sig->signature.data(), payload.data(), payload.size(),
                                           key->key.data()) != 0) {
        return failed();
    }

    // The global signature covers the 64 raw signature bytes followed by the comment text. This
    // ties the comment to this payload's signature, so a comment moved over from another release's
    // file fails here.
    std::vector<std::uint8_t> global(sig->signature.begin(), sig->signature.end());
    global.insert(global.end(), sig->trustedComment.begin(), sig->trustedComment.end());
    if (crypto_sign_verify_detached(sig->globalSignature.data(), global.data(), global.size(),
                                    key->key.data()) != 0)
        return failed();

    return check_signed_version(sig->trustedComment, offered_version, requireSignedVersion);
}

} // namespace vh
