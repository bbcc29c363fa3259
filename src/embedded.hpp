#pragma once
// Files compiled into the program (generated at build time).
#include <span>
#include <string_view>

namespace vh::embedded {

struct File {
    std::string_view path; // served path, e.g. "/index.html"
    std::string_view mime;
    std::string_view bytes;
};

std::string_view app_config();
std::span<const File> launcher_files();
// "'sha256-<base64>'" of every script file of the app origin, computed at build time.
std::span<const std::string_view> script_digests();

} // namespace vh::embedded
