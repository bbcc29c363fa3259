// The release-server stand-ins of the end-to-end harness, as the network tests
// drive them (tests/e2e/run.sh --exec starts them and names their folder in
// VH_UPDATE_STANDIN): what they answer is written to routes.json, read again
// on every request; every request they receive is a line of requests.jsonl.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace vh {

class ReleaseStandInTest : public ::testing::Test {
  protected:
    std::filesystem::path standin;

    void SetUp() override {
        const char* dir = std::getenv("VH_UPDATE_STANDIN");
        ASSERT_TRUE(dir && std::filesystem::exists(std::filesystem::path(dir) / "ready"))
            << "these tests need the release-server stand-ins: run them through "
               "tests/e2e/run.sh BUILD --exec (ctest does)";
        standin = dir;
    }

    // Replaces the routes at once, so that no request sees half a file.
    void serve(const nlohmann::json& routes) const {
        const auto tmp = standin / "routes.json.tmp";
        std::ofstream(tmp) << routes.dump();
        std::filesystem::rename(tmp, standin / "routes.json");
    }

    // Every request received so far, oldest first.
    std::vector<nlohmann::json> received() const {
        std::vector<nlohmann::json> out;
        std::ifstream in(standin / "requests.jsonl");
        for (std::string line; std::getline(in, line);)
            out.push_back(nlohmann::json::parse(line));
        return out;
    }
};

} // namespace vh
