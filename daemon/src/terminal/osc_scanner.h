#pragma once
// Finds the window-title (OSC 0 and 2) and working-folder (OSC 7) sequences in a
// terminal's output. The scanner keeps its state between reads, so a sequence split
// across reads is still found.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace lurvik {

struct OscUpdate {
    enum class Kind { Title, WorkingFolder } kind;
    std::string text;  // the payload as UTF-8, ill-formed parts replaced by U+FFFD
};

class OscTitleScanner {
public:
    static constexpr std::size_t kMaxPayload = 512;

    // Runs `bytes` through the scanner, appending the sequences finished in them to `out`.
    void scan(std::span<const char> bytes, std::vector<OscUpdate>& out);

    static OscUpdate emit_for_code(char code, std::string_view payload);

private:
    enum class State : std::uint8_t { Ground, Escape, Bracket, Code, Payload, PayloadEscape };
    State state_ = State::Ground;
    char code_ = 0;
    std::string payload_;
};

// The title an update of kind Title sets, or none when it changes nothing.
std::optional<std::string> title_from_osc(std::string_view text);
// The working folder an update of kind WorkingFolder sets, or none when it is ignored.
std::optional<std::string> working_folder_from_osc(std::string_view text);

}  // namespace lurvik
