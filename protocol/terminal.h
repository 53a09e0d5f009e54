#pragma once
// Terminal sessions and the frames of the terminal WebSocket.
//
// Text frames carry the tagged unions below. Output from the shell, and raw input
// typed by a client, travel as binary frames holding exactly the bytes, with no
// header of any kind; the helpers at the end keep that in one place.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <variant>

#include "protocol/json_record.h"

namespace lurvik::proto::terminal {

struct TerminalSessionInfo {
    std::string id;
    std::string workspace_id;
    std::string title;
    std::string cwd;
    std::string shell;
    std::uint16_t cols = 0;
    std::uint16_t rows = 0;
    std::int64_t created_at_ms = 0;
    bool exited = false;
    std::optional<std::int32_t> exit_code;  // null while running, or when the status cannot be read

    // A deep copy; records handed out of the terminal manager are always copies.
    TerminalSessionInfo clone() const { return *this; }
};

// Body of the create route; the terminal manager decides what absence means.
struct CreateTerminalReq {
    std::optional<std::string> cwd;
    std::optional<std::string> title;
    std::optional<std::uint16_t> cols;
    std::optional<std::uint16_t> rows;
    std::optional<std::string> initial_command;
};

// Body of the resize route; clamping is the terminal manager's job.
struct ResizeTerminalReq {
    std::uint16_t cols = 0;
    std::uint16_t rows = 0;
};

// Variants of TerminalClientFrame; their own namespace keeps names like `Ping` apart
// from the variants of other unions.
namespace client_frame {
struct Input {
    std::string data;
};
struct Resize {
    std::uint16_t cols = 0;
    std::uint16_t rows = 0;
};
struct Ping {};
}  // namespace client_frame

using TerminalClientFrame = std::variant<client_frame::Input, client_frame::Resize, client_frame::Ping>;

namespace server_frame {
struct Meta {
    TerminalSessionInfo session;
};
struct Exit {
    std::optional<std::int32_t> exit_code;
};
struct Pong {};
}  // namespace server_frame

using TerminalServerFrame = std::variant<server_frame::Meta, server_frame::Exit, server_frame::Pong>;

}  // namespace lurvik::proto::terminal

namespace lurvik::proto {

template <>
struct RecordTraits<terminal::TerminalSessionInfo> {
    using T = terminal::TerminalSessionInfo;
    static constexpr std::string_view name = "TerminalSessionInfo";
    static constexpr auto fields = std::tuple{
        field("id", &T::id),         field("workspace_id", &T::workspace_id),
        field("title", &T::title),   field("cwd", &T::cwd),
        field("shell", &T::shell),   field("cols", &T::cols),
        field("rows", &T::rows),     field("created_at_ms", &T::created_at_ms),
        field("exited", &T::exited), field("exit_code", &T::exit_code),
    };
};

template <>
struct RecordTraits<terminal::CreateTerminalReq> {
    using T = terminal::CreateTerminalReq;
    static constexpr std::string_view name = "CreateTerminalReq";
    static constexpr auto fields = std::tuple{
        field("cwd", &T::cwd),
        field("title", &T::title),
        field("cols", &T::cols),
        field("rows", &T::rows),
        field("initial_command", &T::initial_command),
    };
};

template <>
struct RecordTraits<terminal::ResizeTerminalReq> {
    using T = terminal::ResizeTerminalReq;
    static constexpr std::string_view name = "ResizeTerminalReq";
    static constexpr auto fields = std::tuple{field("cols", &T::cols), field("rows", &T::rows)};
};

template <>
struct RecordTraits<terminal::client_frame::Input> {
    static constexpr std::string_view name = "Input";
    static constexpr auto fields = std::tuple{field("data", &terminal::client_frame::Input::data)};
};

template <>
struct RecordTraits<terminal::client_frame::Resize> {
    using T = terminal::client_frame::Resize;
    static constexpr std::string_view name = "Resize";
    static constexpr auto fields = std::tuple{field("cols", &T::cols), field("rows", &T::rows)};
};

template <>
struct RecordTraits<terminal::client_frame::Ping> {
    static constexpr std::string_view name = "Ping";
    static constexpr auto fields = std::tuple{};
};

template <>
struct TaggedUnionTraits<terminal::TerminalClientFrame> {
    static constexpr std::string_view name = "TerminalClientFrame";
};

template <>
struct RecordTraits<terminal::server_frame::Meta> {
    static constexpr std::string_view name = "Meta";
    static constexpr auto fields = std::tuple{field("session", &terminal::server_frame::Meta::session)};
};

template <>
struct RecordTraits<terminal::server_frame::Exit> {
    static constexpr std::string_view name = "Exit";
    static constexpr auto fields = std::tuple{field("exit_code", &terminal::server_frame::Exit::exit_code)};
};

template <>
struct RecordTraits<terminal::server_frame::Pong> {
    static constexpr std::string_view name = "Pong";
    static constexpr auto fields = std::tuple{};
};

template <>
struct TaggedUnionTraits<terminal::TerminalServerFrame> {
    static constexpr std::string_view name = "TerminalServerFrame";
};

}  // namespace lurvik::proto

namespace lurvik::proto::terminal {

// One compact text frame.
inline std::string write_server_frame(const TerminalServerFrame& frame) { return to_json(frame); }

// The text of one client frame; a failure means the frame is ignored.
inline Expected<TerminalClientFrame, ReadError> read_client_frame(std::string_view text) {
    return from_json<TerminalClientFrame>(text);
}

// A binary output frame is the chunk itself: never merged, split or prefixed.
inline std::string output_frame(std::string_view chunk) { return std::string(chunk); }

// The bytes a binary client frame types into the terminal: the frame unchanged.
inline std::string_view input_bytes(std::string_view binary_frame) { return binary_frame; }

// The bytes an `Input` frame types into the terminal: the UTF-8 of `data`.
inline std::string_view input_bytes(const client_frame::Input& input) { return input.data; }

}  // namespace lurvik::proto::terminal
