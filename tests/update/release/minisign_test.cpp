// Signatures made by Debian's minisign program at test time, checked by ours.
#include "update/release/minisign.hpp"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <sodium.h>
#include <sstream>

namespace vh {
namespace {

namespace fs = std::filesystem;

// Binary mode keeps the bytes as they are on disk. A file that cannot be opened gives an empty
// string, not an exception.
std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// The temporary stream is closed at the end of the statement, so the file is complete before a
// later command reads it.
void write_file(const fs::path& path, std::string_view bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

std::string b64(std::string_view bytes) {
    // The encoded length from libsodium includes the terminating NUL, which the pop_back below
    // removes: 3 bytes ask for 5 characters and leave 4.
    std::string out(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()),
                      bytes.size(), sodium_base64_VARIANT_ORIGINAL);
    out.pop_back();
    return out;
}

std::string unb64(std::string_view text) {
    // Decoded bytes never outnumber the base64 characters, so the text's own length is enough
    // room. The real length arrives in size and the string is cut to it afterwards.
    std::string out(text.size(), '\0');
    std::size_t size = 0;
    // With no ignore set and no end pointer, libsodium fails unless the whole text decodes, so a
    // stray newline throws here instead of shortening the result.
    if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(),
                          text.size(), nullptr, &size, nullptr, sodium_base64_VARIANT_ORIGINAL))
        throw std::runtime_error("bad base64 in test");
    out.resize(size);
    return out;
}

// The newlines are dropped, and a final newline does not produce an extra empty line: "a\nb\n"
// gives two lines. join_lines puts one newline after each line, so text that ends in a newline
// survives the round trip.
std::vector<std::string> split_lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

std::string join_lines(const std::vector<std::string>& lines) {
    std::string out;
    for (const auto& line : lines)
        out += line + "\n";
    return out;
}

// Output is discarded, so the exception text is the only trace of a failed command. Throwing stops
// a test from going on with a missing or stale file.
void run(const std::string& command) {
    const int status = std::system((command + " >/dev/null 2>&1").c_str());
    if (status != 0)
        throw std::runtime_error("command failed: " + command);
}

// The keys and signatures are made once for the suite and shared through static members. The tests
// must treat them as read-only and alter copies, or the result of one test would depend on which
// ran before it.
class MinisignSignatures : public ::testing::Test {
  protected:
    static inline fs::path dir;
    static inline std::string payload;
    static inline std::string pubkey, other_pubkey; // base64 of the .pub files
    static inline std::string prehashed, legacy, from_other_key, unversioned; // base64 of .minisig

    // Signs the shared payload file with the named secret key and returns the .minisig file as
    // base64, the form verify_release takes. The comment is placed between single quotes in a
    // shell command, so it must not contain one itself. Reusing a name replaces the earlier file
    // on disk, but not the string already returned.
    static std::string sign(const std::string& key, const std::string& comment, bool legacy_mode,
                            const std::string& name) {
        const auto sig = dir / (name + ".minisig");
        // -W works with a key that has no password, matching how the keys are generated, so the
        // command never waits for a prompt. -l asks for the legacy mode, which signs the payload
        // itself instead of its hash.
        run("minisign -S -W -s '" + (dir / key).string() + "' -m '" + (dir / "payload").string() +
            "' -x '" + sig.string() + "' -t '" + comment + "'" + (legacy_mode ? " -l" : ""));
        return b64(read_file(sig));
    }

    static void SetUpTestSuite() {
        ASSERT_EQ(std::system("command -v minisign >/dev/null"), 0)
            << "the minisign program is needed to make the test signatures";
        // mkdtemp writes the chosen name over the X characters, so this has to be a writable array
        // and not a pointer to a literal.
        char templ[] = "/tmp/vh-minisign-XXXXXX";
        ASSERT_NE(mkdtemp(templ), nullptr);
        dir = templ;
        payload = "installer bytes\n";
        // Multiples of 7, cut to a byte, run through all 256 values before repeating, so the
        // 5016-byte payload holds NULs and bytes above 127. Code that treated it as a C string
        // would stop at index 16.
        for (int i = 0; i < 5000; ++i)
            payload += static_cast<char>(i * 7);
        write_file(dir / "payload", payload);
        run("cd '" + dir.string() + "' && minisign -G -W -p k.pub -s k.key");
        // A second, unrelated key pair, for the cases where signature and public key do not belong
        // together.
        run("cd '" + dir.string() + "' && minisign -G -W -p o.pub -s o.key");
        pubkey = b64(read_file(dir / "k.pub"));
        other_pubkey = b64(read_file(dir / "o.pub"));
        // Tabs separate the fields of the trusted comment. The version field is the one compared
        // with the offered version.
        const std::string versioned = "timestamp:1767225600\tfile:app-setup.exe\tversion:1.2.0";
        prehashed = sign("k.key", versioned, false, "prehashed");
        legacy = sign("k.key", versioned, true, "legacy");
        from_other_key = sign("o.key", versioned, false, "other");
        unversioned = sign("k.key", "timestamp:1767225600\tfile:app-setup.exe", false, "plain");
    }

    static void TearDownTestSuite() { fs::remove_all(dir); }

    // Replaces one line of a decoded .minisig file: 0 is the untrusted comment, 1 the signature, 2
    // the trusted comment, 3 the global signature. Nothing is signed again, so the other lines
    // still belong to the original. A wrong index throws through at().
    static std::string signature_with_line(const std::string& sig, std::size_t index,
                                           const std::string& line) {
        auto lines = split_lines(unb64(sig));
        lines.at(index) = line;
        return b64(join_lines(lines));
    }

    // The decoded line is 74 bytes long: two for the algorithm, eight for the key id and 64 for
    // the signature. The tests below patch it at these offsets.
    static std::string signature_line_bytes(const std::string& sig) {
        return unb64(split_lines(unb64(sig)).at(1));
    }
};

TEST_F(MinisignSignatures, PrehashedAndLegacySignaturesVerify) {
    // A comment line of 56 bytes and a key line of 57, newlines included, make 113 bytes. Base64
    // rounds that up to 38 groups of four characters, which is 152.
    EXPECT_EQ(pubkey.size(), 152u);
    auto ok = verify_release(payload, prehashed, pubkey, "1.2.0", false);
    EXPECT_TRUE(ok) << ok.error();
    ok = verify_release(payload, legacy, pubkey, "1.2.0", false);
    EXPECT_TRUE(ok) << ok.error();
    EXPECT_TRUE(parse_minisign_signature(prehashed)->prehashed);
    EXPECT_FALSE(parse_minisign_signature(legacy)->prehashed);
    EXPECT_EQ(parse_minisign_signature(legacy)->trustedComment,
              "timestamp:1767225600\tfile:app-setup.exe\tversion:1.2.0");
}

TEST_F(MinisignSignatures, TamperingIsCaught) {
    std::string changed = payload;
    // Flips a single bit and keeps the length, so only the content can give the change away.
    changed[100] = static_cast<char>(changed[100] ^ 1);
    // The comment now names 1.3.0 while 1.2.0 is offered, yet the table expects the signature
    // error and not the version one. The comment must therefore be authenticated before its
    // version is compared.
    const std::string bad_comment = signature_with_line(
        prehashed, 2, "trusted comment: timestamp:1767225600\tfile:app-setup.exe\tversion:1.3.0");
    // Only the global signature covers these fields: the version stays as signed.
    const std::string other_time = "trusted comment: timestamp:1767225601\tfile:app-setup.exe\t"
                                   "version:1.2.0";
    const std::string prehashed_new_time = signature_with_line(prehashed, 2, other_time);
    const std::string legacy_new_time = signature_with_line(legacy, 2, other_time);

    // The other mode's tag over the same bytes: the signature no longer fits.
    std::string line = signature_line_bytes(prehashed);
    // The second algorithm byte selects the mode: 'D' is prehashed, 'd' is legacy. With it
    // changed, the signature made over the hash is checked against the raw payload.
    line[1] = 'd';
    const std::string retagged = signature_with_line(prehashed, 1, b64(line));

    std::string payload_sig = signature_line_bytes(legacy);
    // Byte 20 lies past the two algorithm bytes and the eight of the key id, so it belongs to the
    // signature proper. Changing the key id instead would give the different-key message.
    payload_sig[20] = static_cast<char>(payload_sig[20] ^ 0x40);
    const std::string bad_main = signature_with_line(legacy, 1, b64(payload_sig));

    struct Case {
        const char* what;
        std::string payload, signature, key;
        std::string message;
    };
    const Case table[] = {
        {"prehashed, payload changed", changed, prehashed, pubkey,
         "The signature verification failed"},
        {"legacy, payload changed", changed, legacy, pubkey, "The signature verification failed"},
        {"payload cut by one byte", payload.substr(0, payload.size() - 1), prehashed, pubkey,
         "The signature verification failed"},
        {"trusted comment changed after signing", payload, bad_comment, pubkey,
         "The signature verification failed"},
        {"prehashed, trusted timestamp changed", payload, prehashed_new_time, pubkey,
         "The signature verification failed"},
        {"legacy, trusted timestamp changed", payload, legacy_new_time, pubkey,
         "The signature verification failed"},
        {"signature bytes changed", payload, bad_main, pubkey, "The signature verification failed"},
        {"prehashed signature retagged as legacy", payload, retagged, pubkey,
         "The signature verification failed"},
        {"signed with another key", payload, from_other_key, pubkey,
         "The signature was created with a different key than the one provided"},
        {"checked with another key", payload, prehashed, other_pubkey,
         "The signature was created with a different key than the one provided"},
    };
    for (const auto& c : table) {
        // The offered version equals the signed one and the strict flag is off, so a version rule
        // cannot be the cause of a failure here.
        auto result = verify_release(c.payload, c.signature, c.key, "1.2.0", false);
        // Must be an ASSERT, because the next line reads error(), which is meaningful only when
        // the result has failed.
        ASSERT_FALSE(result) << c.what;
        EXPECT_EQ(result.error(), c.message) << c.what;
    }
}

TEST_F(MinisignSignatures, BrokenEncodingsAreNamed) {
    const auto sig_lines = split_lines(unb64(prehashed));
    const auto key_lines = split_lines(unb64(pubkey));
    std::string tag_x = signature_line_bytes(prehashed);
    // Only the algorithm is altered and the line keeps its 74 bytes, so the length check passes
    // and the unsupported-algorithm message is reached.
    tag_x[0] = 'X';
    // A decoded key line has 42 bytes: two for the algorithm, eight for the key id and 32 for the
    // key. One more byte, as in the too-long case, makes it an invalid encoding.
    std::string key_bytes = unb64(key_lines[1]);
    std::string key_tag = key_bytes;
    key_tag[1] = 'x';
    std::string padded_text = unb64(prehashed);
    while (padded_text.size() % 3 == 0)
        padded_text += "\n"; // so that base64 needs padding
    std::string unpadded = b64(padded_text);
    // Cuts from the first '=' to the end, which removes one or two padding characters. The loop
    // above guarantees that there is one to find.
    unpadded.erase(unpadded.find('='));
    const std::string invalid = "Invalid encoding in minisign data";
    const std::string unsupported =
        "This signature algorithm is not supported by this implementation";

    struct Case {
        const char* what;
        std::string signature, key, message;
    };
    // Each row breaks one input and leaves the other good, so the message can be traced to one
    // cause. The length cases miss by a single byte: 73 instead of 74 for the signature line, 65
    // instead of 64 for the global signature.
    const Case table[] = {
        {"signature not base64", "not base64!", pubkey,
         "the signature text is not valid base64 (RFC 4648, with padding)"},
        {"signature base64 without padding", unpadded, pubkey,
         "the signature text is not valid base64 (RFC 4648, with padding)"},
        {"signature not UTF-8", b64("untrusted comment: \xff\xfe\n"), pubkey,
         "the signature text does not decode to UTF-8 text: it must be the base64 of the contents "
         "of the .minisig file made by minisign for the installer"},
        {"three lines", b64(sig_lines[0] + "\n" + sig_lines[1] + "\n" + sig_lines[2] + "\n"),
         pubkey, invalid},
        {"empty", "", pubkey, invalid},
        {"signature line too short", signature_with_line(prehashed, 1, b64(std::string(73, 'E'))),
         pubkey, invalid},
        {"signature line not base64", signature_with_line(prehashed, 1, "@@@@"), pubkey, invalid},
        {"unknown signature algorithm", signature_with_line(prehashed, 1, b64(tag_x)), pubkey,
         unsupported},
        {"trusted comment prefix missing",
         signature_with_line(prehashed, 2, "trusted: timestamp:1\tversion:1.2.0"), pubkey, invalid},
        {"trusted comment line too short", signature_with_line(prehashed, 2, "trusted comment:"),
         pubkey, invalid},
        {"global signature too long", signature_with_line(prehashed, 3, b64(std::string(65, 'x'))),
         pubkey, invalid},
        {"key not base64", prehashed, "????",
         "the public key is not valid base64 (RFC 4648, with padding)"},
        {"key file of one line", prehashed, b64(key_lines[0] + "\n"), invalid},
        {"key line too long", prehashed, b64(key_lines[0] + "\n" + b64(key_bytes + "x") + "\n"),
         invalid},
        {"unknown key algorithm", prehashed, b64(key_lines[0] + "\n" + b64(key_tag) + "\n"),
         unsupported},
    };
    for (const auto& c : table) {
        auto result = verify_release(payload, c.signature, c.key, "1.2.0", false);
        ASSERT_FALSE(result) << c.what;
        EXPECT_EQ(result.error(), c.message) << c.what;
    }
}

TEST_F(MinisignSignatures, WindowsLineEndsAndAnEmptyTrustedCommentStillRead) {
    auto lines = split_lines(unb64(prehashed));
    std::string crlf;
    // Each line, the trusted comment included, now ends in a carriage return that was not there at
    // signing. It must be dropped before the global signature is checked, or the comment would no
    // longer match the signed bytes.
    for (const auto& line : lines)
        crlf += line + "\r\n";
    auto ok = verify_release(payload, b64(crlf), pubkey, "1.2.0", false);
    EXPECT_TRUE(ok) << ok.error();

    const auto sig = dir / "empty-comment.minisig";
    run("minisign -S -W -s '" + (dir / "k.key").string() + "' -m '" + (dir / "payload").string() +
        "' -x '" + sig.string() + "' -t ''");
    ok = verify_release(payload, b64(read_file(sig)), pubkey, "1.2.0", false);
    EXPECT_TRUE(ok) << ok.error();
}

TEST_F(MinisignSignatures, SignedVersionMustMatchTheOffer) {
    const std::string mismatch =
        "The update was signed for version 1.2.0 but the update endpoint announced version "
        "1.2.1. The endpoint response may have been tampered with to force installing a "
        "different release.";
    const std::string unsigned_version =
        "The update signature does not specify the version it was signed for, which "
        "`requireSignedVersion` requires. Re-sign and re-publish this release, or disable "
        "`requireSignedVersion`.";
    struct Case {
        std::string signature;
        const char* offered;
        bool requireSignedVersion;
        std::string message; // empty: accepted
    };
    // A leading v in the offer is ignored, but build metadata counts: 1.2.0+1 does not match
    // 1.2.0, although SemVer gives both the same precedence. A signature without a version accepts
    // any offer, even 9.9.9, until requireSignedVersion is set.
    const Case table[] = {
        {prehashed, "1.2.0", false, ""},
        {prehashed, "v1.2.0", false, ""},
        {prehashed, "1.2.0", true, ""},
        {legacy, "1.2.0", true, ""},
        {prehashed, "1.2.1", false, mismatch},
        {prehashed, "1.2.0+1", false,
         "The update was signed for version 1.2.0 but the update endpoint announced version "
         "1.2.0+1. The endpoint response may have been tampered with to force installing a "
         "different release."},
        {prehashed, "1.2.0-rc.1", false,
         "The update was signed for version 1.2.0 but the update endpoint announced version "
         "1.2.0-rc.1. The endpoint response may have been tampered with to force installing a "
         "different release."},
        {unversioned, "1.2.0", false, ""},
        {unversioned, "9.9.9", false, ""},
        {unversioned, "1.2.0", true, unsigned_version},
    };
    for (const auto& c : table) {
        auto result =
            verify_release(payload, c.signature, pubkey, c.offered, c.requireSignedVersion);
        // Success becomes an empty string, so accepted and refused rows go through the same
        // comparison.
        const std::string got = result ? "" : result.error();
        EXPECT_EQ(got, c.message) << c.offered << " require=" << c.requireSignedVersion;
    }
}

TEST_F(MinisignSignatures, VersionFieldsThatAreNotSemVerCompareAsText) {
    // Each call passes its own file name, so the signature files in the shared directory do not
    // replace one another.
    const auto signed_for = [&](const std::string& comment, const std::string& name) {
        return sign("k.key", comment, false, name);
    };
    const auto first = signed_for("version:v2.0.0\tversion:9.9.9", "first-field");
    EXPECT_TRUE(verify_release(payload, first, pubkey, "2.0.0", false)); // first field counts
    EXPECT_FALSE(verify_release(payload, first, pubkey, "9.9.9", false));
    // "nightly 5" does not parse as SemVer, so the signed and offered versions have to be equal as
    // text.
    const auto text = signed_for("version:nightly 5", "text");
    EXPECT_TRUE(verify_release(payload, text, pubkey, "nightly 5", false));
    EXPECT_FALSE(verify_release(payload, text, pubkey, "nightly 6", false));
    const auto padded = signed_for("build:3\tversion: 1.2.0", "padded"); // untrimmed: " 1.2.0"
    EXPECT_FALSE(verify_release(payload, padded, pubkey, "1.2.0", false));
    EXPECT_TRUE(verify_release(payload, padded, pubkey, " 1.2.0", false));
    // The field must begin with "version:". Searching the comment for that text anywhere would
    // find 1.0.0 inside the note field and refuse the offered 1.2.0.
    const auto nested = signed_for("note:version:1.0.0\tversion:1.2.0", "nested");
    EXPECT_TRUE(verify_release(payload, nested, pubkey, "1.2.0", false));
}

} // namespace
} // namespace vh
