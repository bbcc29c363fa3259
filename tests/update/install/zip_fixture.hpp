// Zip archives for the tests, made with libzip, and the oddities a hostile or
// careless archive may hold, made by changing its bytes afterwards.
#pragma once

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <iterator>
#include <string>
#include <unistd.h>
#include <vector>
#include <zip.h>

namespace vh::zip_fixture {

struct Entry {
    std::string name; // ending in "/": a folder
    std::string contents;
    std::uint32_t unixMode = 0; // file type and mode bits; 0: none recorded
    bool stored = true;         // as is, so that a test can find the data
};

// The archive holding the entries in order.
inline std::string archive(const std::vector<Entry>& entries) {
    const auto path = std::filesystem::temp_directory_path() /
                      ("vh-zip-fixture-" + std::to_string(::getpid()) + ".zip");
    int error = 0;
    zip_t* zip = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    EXPECT_NE(zip, nullptr);
    for (const auto& entry : entries) {
        zip_int64_t index;
        if (entry.name.ends_with('/')) {
            index = zip_dir_add(zip, entry.name.c_str(), ZIP_FL_ENC_UTF_8);
        } else {
            zip_source_t* source =
                zip_source_buffer(zip, entry.contents.data(), entry.contents.size(), 0);
            index = zip_file_add(zip, entry.name.c_str(), source, ZIP_FL_ENC_UTF_8);
        }
        EXPECT_GE(index, 0) << entry.name;
        const auto at = static_cast<zip_uint64_t>(index);
        if (!entry.name.ends_with('/'))
            zip_set_file_compression(zip, at, entry.stored ? ZIP_CM_STORE : ZIP_CM_DEFLATE, 0);
        if (entry.unixMode)
            zip_file_set_external_attributes(zip, at, 0, ZIP_OPSYS_UNIX, entry.unixMode << 16);
    }
    EXPECT_EQ(zip_close(zip), 0);
    std::ifstream in(path, std::ios::binary);
    std::string bytes{std::istreambuf_iterator<char>(in), {}};
    std::filesystem::remove(path);
    return bytes;
}

// Every occurrence of a name replaced by another of the same length: two
// entries of one name, which libzip will not make.
inline std::string renamed(std::string zip, const std::string& from, const std::string& to) {
    EXPECT_EQ(from.size(), to.size());
    int found = 0;
    for (auto at = zip.find(from); at != std::string::npos; at = zip.find(from, at + 1), ++found)
        zip.replace(at, from.size(), to);
    EXPECT_EQ(found, 2) << "a name in the local header and in the central directory";
    return zip;
}

// The first entry claims another unpacked size, in its local header and in
// the central directory: the size an archive gives may lie.
inline std::string with_claimed_size(std::string zip, std::uint32_t size) {
    const auto put = [&](std::size_t at) { std::memcpy(zip.data() + at, &size, 4); };
    EXPECT_EQ(zip.compare(0, 4, "PK\x03\x04"), 0);
    put(22);
    const auto central = zip.find("PK\x01\x02");
    EXPECT_NE(central, std::string::npos);
    put(central + 24);
    return zip;
}

// Unix file types for unixMode.
inline constexpr std::uint32_t kRegularFile = 0100644, kExecutable = 0100755, kSymlink = 0120777,
                               kFifo = 0010644;

} // namespace vh::zip_fixture
