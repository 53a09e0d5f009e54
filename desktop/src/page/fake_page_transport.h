#pragma once
// The page side of the bridge in tests: keeps the scripts the bridge would run in the
// pages and reads the answers out of them.

#include <gtest/gtest.h>

#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "page/page_bridge.h"
#include "testing/process_test_support.h"

namespace lurvik::desktop::testing {

using lurvik::testing::wait_for;

// What the page side would see: each settle(id, ok, value) the bridge sends back.
struct Settled {
    std::string label;
    long id = 0;
    bool ok = false;
    nlohmann::json value;
};

class FakePageTransport {
public:
    PageBridge::ScriptSink sink() {
        return [this](const std::string& label, const std::string& script) {
            std::lock_guard lock(mutex_);
            scripts_.push_back({label, script});
        };
    }
    // Parses "window.__LURVIK_IPC__ && window.__LURVIK_IPC__.settle(id, ok, value);".
    std::optional<Settled> reply(long id) {
        std::lock_guard lock(mutex_);
        for (auto& [label, script] : scripts_) {
            auto at = script.find(".settle(");
            if (at == std::string::npos) continue;
            std::string args = script.substr(at + 8, script.size() - at - 8 - 2);
            auto first = args.find(", ");
            auto second = args.find(", ", first + 2);
            if (std::stol(args.substr(0, first)) != id) continue;
            return Settled{label, id, args.substr(first + 2, second - first - 2) == "true",
                           nlohmann::json::parse(args.substr(second + 2))};
        }
        return std::nullopt;
    }
    Settled wait_reply(long id) {
        std::optional<Settled> got;
        EXPECT_TRUE(wait_for([&] { return (got = reply(id)).has_value(); })) << "no reply to call " << id;
        return got.value_or(Settled{});
    }

private:
    std::mutex mutex_;
    std::vector<std::pair<std::string, std::string>> scripts_;
};

}  // namespace lurvik::desktop::testing
