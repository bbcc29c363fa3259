#include "update/fetch/download.hpp"

#include "update/fetch/http_request.hpp"

namespace vh {

Result<std::string> download_release(const ReleaseOffer& offer, const DownloadWatch& watch) {
    const ReleaseSettings& settings = offer.settings;
    const std::string& url = offer.downloadUrl.href;
    HttpGet get;
    get.url = url;
    get.accept = "application/octet-stream";
    get.headers = settings.headers;
    // The payload is checked against its signature, so plain http is as good
    // as https here; other schemes (file:, ftp:) never.
    get.protocols = "http,https";
    get.proxy = settings.proxy;
    get.acceptInvalidCerts = settings.dangerousAcceptInvalidCerts;
    get.acceptInvalidHostnames = settings.dangerousAcceptInvalidHostnames;
    get.maxBody = kMaxPayloadBytes;
    get.refuseAnnouncedOversize = true;
    // The body of an error status is not wanted.
    get.skipErrorBody = true;
    get.progress = watch.progress;
    get.stallLimit = watch.stallLimit;
    auto reply = http_get(get);
    if (!reply)
        return fail(reply.error());
    if (reply->status != 0 && (reply->status < 200 || reply->status > 299))
        return fail("`Download request failed with status: " + std::to_string(reply->status) + " " +
                    std::string(http_reason_phrase(reply->status)) + "`");
    static_assert(kMaxPayloadBytes == std::size_t(256) << 20, "the text below names the limit");
    if (reply->tooLarge)
        return fail("the update payload at " + url + " is larger than 256 MiB");
    return std::move(reply->body);
}

} // namespace vh
