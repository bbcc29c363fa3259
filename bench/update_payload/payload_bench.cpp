// Peak memory of one update as the app runs it: download_release,
// verify_release and install_release, in this process, against a release
// server on loopback. Run from a copy named as the installed program (the
// installation replaces this very file, as the app replaces itself); run.sh
// does that for each case.
//
//   update_payload_bench <url> <signature-file> <public-key-file> <version>
//
// Prints one line: payload=<bytes> before=<KiB> peak=<KiB> growth=<KiB>
// outcome=<installed|the error>, where before is the peak resident size
// before the download and peak the one after the installation.
#include "update/fetch/download.hpp"
#include "update/install/install.hpp"
#include "update/release/minisign.hpp"

#include <cstdio>
#include <fstream>
#include <iterator>
#include <sodium.h>
#include <string>
#include <sys/resource.h>

namespace {

long peak_kib() {
    struct rusage usage {};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

std::string base64_of_file(const char* path) {
    std::ifstream in(path, std::ios::binary);
    const std::string data{std::istreambuf_iterator<char>(in), {}};
    std::string out(sodium_base64_ENCODED_LEN(data.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(data.data()),
                      data.size(), sodium_base64_VARIANT_ORIGINAL);
    out.pop_back();
    return out;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 5 || sodium_init() < 0) {
        std::fprintf(stderr, "usage: %s <url> <signature-file> <public-key-file> <version>\n",
                     argv[0]);
        return 2;
    }
    vh::remember_this_run(1, argv);
    vh::ReleaseOffer offer;
    offer.currentVersion = "1.1.2";
    offer.version = argv[4];
    offer.downloadUrl = *vh::parse_url(argv[1]);
    offer.signature = base64_of_file(argv[2]);
    offer.settings.pubkey = base64_of_file(argv[3]);

    const long before = peak_kib();
    std::size_t size = 0;
    const vh::Status outcome = [&]() -> vh::Status {
        auto payload = vh::download_release(offer);
        if (!payload)
            return vh::fail(payload.error());
        size = payload->size();
        if (auto verified = vh::verify_release(*payload, offer.signature, offer.settings.pubkey,
                                               offer.version, false);
            !verified)
            return verified;
        return vh::install_release(offer, *payload);
    }();
    const long peak = peak_kib();
    std::printf("payload=%zu before=%ld peak=%ld growth=%ld outcome=%s\n", size, before, peak,
                peak - before, outcome ? "installed" : outcome.error().c_str());
    return 0;
}
