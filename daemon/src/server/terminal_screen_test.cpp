// What a real terminal emulator shows from the terminal WebSocket's output: the frames a
// client receives are replayed, one write per frame, into xterm.js (headless, run by Node).
#include <gtest/gtest.h>
#include <stdlib.h>

#include <nlohmann/json.hpp>

#include "review/review_store.h"
#include "server/testing/test_daemon.h"

namespace lurvik {
namespace {

namespace http = boost::beast::http;
using nlohmann::json;

std::filesystem::path emulator_dir() { return std::filesystem::path(LURVIK_SOURCE_DIR) / "tests" / "xterm_screen"; }

std::optional<std::string> emulator_missing() {
    if (!std::filesystem::exists(emulator_dir() / "node_modules" / "@xterm" / "headless"))
        return "the emulator's packages are not installed (npm ci in " + emulator_dir().string() + ")";
    if (std::system("command -v node >/dev/null 2>&1") != 0) return "node is not installed";
    return std::nullopt;
}

// Whether `frame` ends inside a UTF-8 sequence.
bool ends_mid_character(const std::string& frame) {
    for (std::size_t back = 1; back <= 3 && back <= frame.size(); ++back) {
        auto byte = static_cast<unsigned char>(frame[frame.size() - back]);
        if ((byte & 0xC0) == 0x80) continue;  // continuation byte: look further back
        if (byte < 0xC0) return false;
        std::size_t length = byte >= 0xF0 ? 4 : byte >= 0xE0 ? 3 : 2;
        return back < length;
    }
    return false;
}

TEST(TerminalScreen, EmulatorShowsSplitUtf8AndCursorMoves) {
    if (auto missing = emulator_missing()) GTEST_SKIP() << *missing;
    ::setenv("SHELL", "/bin/sh", 1);
    testing::TempDir dir;
    auto root = std::filesystem::canonical(dir.path());
    // Characters cut in the middle by pauses, so they reach the client split across
    // frames; then lines drawn, erased and overwritten by cursor moves. The title set last
    // marks the end (an Exit frame may overtake the last output).
    testing::write_file(
        root / "draw.sh",
        "printf '\\033[H\\033[2J'\n"
        "printf 'caf\\303'; sleep 0.3; printf '\\251 \\342\\202'; sleep 0.3; printf '\\254 done\\r\\n'\n"
        "printf 'line two is long\\r\\n'\n"
        "printf '\\033[5;10Hxy'\n"
        "printf '\\033[1;1HC'\n"
        "printf '\\033[2;5H\\033[K'\n"
        "printf '\\033]0;drawn\\007'\n");
    testing::TestDaemonOptions options;
    options.data_dir = root / "data";
    options.assembled = true;
    options.served = true;
    testing::TestDaemon server(std::move(options));
    auto workspace_id = server.state.review_store->upsert_workspace(root)->id;
    auto created = server.post("/api/v1/workspaces/" + workspace_id + "/terminals", R"({"cols":40,"rows":8})");
    ASSERT_EQ(created.status, 200u) << created.body;
    std::string id = json::parse(created.body)["id"];

    testing::WsClient c(server.port(), "/api/v1/terminals/" + id + "/ws?token=" + server.token(), 10000);
    std::vector<std::string> frames;
    for (;;) {
        auto f = c.read_frame();
        if (!f.text) {
            frames.push_back(f.bytes);
            continue;
        }
        if (json::parse(f.bytes)["type"] == "Meta") break;
    }
    c.send_binary("exec sh draw.sh\n");
    for (;;) {
        auto f = c.read_frame();
        if (f.text) continue;
        frames.push_back(f.bytes);
        if (f.bytes.find("\033]0;drawn\007") != std::string::npos) break;
    }
    int split = 0;
    for (const auto& f : frames) split += ends_mid_character(f);
    EXPECT_GE(split, 1) << "no frame ended inside a character; the test shows nothing";

    json input{{"cols", 40}, {"rows", 8}, {"frames", json::array()}};
    for (const auto& f : frames) input["frames"].push_back(std::vector<std::uint8_t>(f.begin(), f.end()));
    testing::write_file(root / "frames.json", input.dump());
    const auto out = root / "screen.json";
    const std::string command = "cd '" + emulator_dir().string() + "' && node replay.mjs '" +
                                (root / "frames.json").string() + "' > '" + out.string() + "' 2>&1";
    ASSERT_EQ(std::system(command.c_str()), 0) << testing::slurp(out);
    auto screen = json::parse(testing::slurp(out));
    std::vector<std::string> lines = screen["lines"];
    ASSERT_EQ(lines.size(), 8u);
    EXPECT_EQ(lines[0], "Caf\u00e9 \u20ac done");
    EXPECT_EQ(lines[1], "line");
    EXPECT_EQ(lines[2], "");
    EXPECT_EQ(lines[4], "         xy");
    EXPECT_EQ(screen["cursorY"], 1);
    EXPECT_EQ(screen["cursorX"], 4);
}

}  // namespace
}  // namespace lurvik
