/*
 * Defines plain value types for both directions of a socket and, below them, traits that pair each
 * JSON key with a member pointer for the generic code of protocol/json_record.h. Outward, a
 * ServerEvent alternative is placed in a ServerEventEnvelope and serialize() turns it into text.
 * Inward, deserialize_client_ws_message() yields one ClientWsMessage alternative or a ReadError.
 * ActiveEditorContext is used alone and as the payload of ReportActiveContext. A new variant needs
 * its struct, an entry in the std::variant and a RecordTraits specialization, and a new member
 * needs its field() entry.
 */
#pragma once
// Records of the event channel: numbered server events pushed to clients, the
// messages clients send back, and the editor state the front end reports.

#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <variant>
#include <vector>

#include "protocol/json_record.h"
#include "protocol/terminal.h"

namespace lurvik::proto::events {

// Variants of ServerEvent, in wire order.
namespace server_event {
// Sent by the socket itself on connect and on Ping, never through the bus.
struct Hello {
    std::uint64_t current_seq = 0;
    std::string version;
};
struct FsChanged {
    std::vector<std::string> paths;  // workspace-relative
};
struct FileExternalModified {
    std::string path;
    std::string disk_hash;
};
// With no fields to carry, it goes out as the bare tag {"type":"GitStateChanged"}, without a
// payload key. The envelope's workspace_id is the one place that can name the workspace.
struct GitStateChanged {};
struct ReviewStateChanged {
    std::optional<std::string> file_path;  // absent: any file of the workspace
};
struct ReviewNotesChanged {
    std::optional<std::string> file_path;
};
// Names its own target workspace, independent of the envelope's workspace_id: the envelope may
// hold null there while the payload says "w1".
struct UiNavigate {
    std::string workspace_id;
    std::string mode;  // "code", "review" or "git"
    std::optional<std::string> file_path;
    std::optional<std::uint32_t> line;  // 1-based
    std::optional<std::string> baseline_ref;
};
struct TerminalUpdated {
    terminal::TerminalSessionInfo session;
};
// Carries just the id, whereas TerminalUpdated sends the whole session record and not a
// difference.
struct TerminalRemoved {
    std::string session_id;
};
}  // namespace server_event

using ServerEvent =
    std::variant<server_event::Hello, server_event::FsChanged, server_event::FileExternalModified,
                 server_event::GitStateChanged, server_event::ReviewStateChanged, server_event::ReviewNotesChanged,
                 server_event::UiNavigate, server_event::TerminalUpdated, server_event::TerminalRemoved>;

// A default-built envelope holds Hello, the first alternative of ServerEvent, until event is
// assigned. The tests fill it by position, so reordering members changes what such initializers
// mean.
struct ServerEventEnvelope {
    std::uint64_t seq = 0;  // for Hello: the latest number emitted so far
    std::int64_t timestamp_ms = 0;
    std::optional<std::string> workspace_id;
    ServerEvent event;

    // Compact JSON, one text frame.
    std::string serialize() const;
    // A deep copy: copy and source share no string, list or session record.
    ServerEventEnvelope clone() const { return *this; }
};

// In object form mode, open_files and updated_at_ms must be present, while the optional members
// may be missing or null. An empty optional is written as null, not left out.
struct ActiveEditorContext {
    std::optional<std::string> workspace_id;
    std::string mode;
    std::optional<std::string> active_file;
    std::vector<std::string> open_files;
    // Reading accepts whole numbers from 0 to 4294967295: -1, 4294967296 and 2.0 are errors, not
    // clamped or rounded.
    std::optional<std::uint32_t> cursor_line;
    std::optional<std::uint32_t> cursor_column;
    std::optional<std::uint32_t> selection_start_line;
    std::optional<std::uint32_t> selection_end_line;
    std::optional<std::string> selected_text;
    std::optional<std::string> review_baseline;
    std::int64_t updated_at_ms = 0;

    // A general JSON value (keys sorted), as handed to agents.
    nlohmann::json serialize() const;
    // Takes an object with keys in any order, skipping unknown ones, or an array with all 11
    // values in field order.
    static Expected<ActiveEditorContext, ReadError> deserialize(std::string_view text);
};

// Variants of ClientWsMessage, in wire order.
namespace client_ws {
// The payload must be an object, though {} is enough: both members are then absent. A missing or
// null payload is an error.
struct Subscribe {
    std::optional<std::string> workspace_id;  // absent: every workspace
    std::optional<std::uint64_t> since_seq;   // absent: no replay
};
struct ReportActiveContext {
    ActiveEditorContext context;
};
// Unlike Subscribe, it accepts a missing or null payload and rejects {}.
struct Ping {};
}  // namespace client_ws

using ClientWsMessage = std::variant<client_ws::Subscribe, client_ws::ReportActiveContext, client_ws::Ping>;

// Reads one text frame of the event socket.
Expected<ClientWsMessage, ReadError> deserialize_client_ws_message(std::string_view text);

}  // namespace lurvik::proto::events

namespace lurvik::proto {

// The name is the tag written in the event's "type" member, and the strings in fields are the JSON
// keys. Both are wire format, so renaming a C++ member is harmless to clients but editing these
// strings is not.
template <>
struct RecordTraits<events::server_event::Hello> {
    using T = events::server_event::Hello;
    static constexpr std::string_view name = "Hello";
    static constexpr auto fields = std::tuple{field("current_seq", &T::current_seq), field("version", &T::version)};
};

template <>
struct RecordTraits<events::server_event::FsChanged> {
    static constexpr std::string_view name = "FsChanged";
    static constexpr auto fields = std::tuple{field("paths", &events::server_event::FsChanged::paths)};
};

template <>
struct RecordTraits<events::server_event::FileExternalModified> {
    using T = events::server_event::FileExternalModified;
    static constexpr std::string_view name = "FileExternalModified";
    static constexpr auto fields = std::tuple{field("path", &T::path), field("disk_hash", &T::disk_hash)};
};

template <>
struct RecordTraits<events::server_event::GitStateChanged> {
    static constexpr std::string_view name = "GitStateChanged";
    static constexpr auto fields = std::tuple{};
};

template <>
struct RecordTraits<events::server_event::ReviewStateChanged> {
    static constexpr std::string_view name = "ReviewStateChanged";
    static constexpr auto fields = std::tuple{field("file_path", &events::server_event::ReviewStateChanged::file_path)};
};

template <>
struct RecordTraits<events::server_event::ReviewNotesChanged> {
    static constexpr std::string_view name = "ReviewNotesChanged";
    static constexpr auto fields = std::tuple{field("file_path", &events::server_event::ReviewNotesChanged::file_path)};
};

template <>
struct RecordTraits<events::server_event::UiNavigate> {
    using T = events::server_event::UiNavigate;
    static constexpr std::string_view name = "UiNavigate";
    static constexpr auto fields = std::tuple{
        field("workspace_id", &T::workspace_id), field("mode", &T::mode),
        field("file_path", &T::file_path),       field("line", &T::line),
        field("baseline_ref", &T::baseline_ref),
    };
};

template <>
struct RecordTraits<events::server_event::TerminalUpdated> {
    static constexpr std::string_view name = "TerminalUpdated";
    static constexpr auto fields = std::tuple{field("session", &events::server_event::TerminalUpdated::session)};
};

template <>
struct RecordTraits<events::server_event::TerminalRemoved> {
    static constexpr std::string_view name = "TerminalRemoved";
    static constexpr auto fields = std::tuple{field("session_id", &events::server_event::TerminalRemoved::session_id)};
};

template <>
struct TaggedUnionTraits<events::ServerEvent> {
    static constexpr std::string_view name = "ServerEvent";
};

template <>
struct RecordTraits<events::ServerEventEnvelope> {
    using T = events::ServerEventEnvelope;
    static constexpr std::string_view name = "ServerEventEnvelope";
    // This order is the key order of the serialized text, so moving an entry changes the bytes
    // sent.
    static constexpr auto fields = std::tuple{
        field("seq", &T::seq),
        field("timestamp_ms", &T::timestamp_ms),
        field("workspace_id", &T::workspace_id),
        field("event", &T::event),
    };
};

template <>
struct RecordTraits<events::ActiveEditorContext> {
    using T = events::ActiveEditorContext;
    static constexpr std::string_view name = "ActiveEditorContext";
    // The order gives each value its place in the array form, e.g. cursor_line fifth and
    // updated_at_ms eleventh. It also decides which missing field is reported: {"mode":"code"}
    // lacks two required ones and fails on open_files, the earlier.
    static constexpr auto fields = std::tuple{
        field("workspace_id", &T::workspace_id),
        field("mode", &T::mode),
        field("active_file", &T::active_file),
        field("open_files", &T::open_files),
        field("cursor_line", &T::cursor_line),
        field("cursor_column", &T::cursor_column),
        field("selection_start_line", &T::selection_start_line),
        field("selection_end_line", &T::selection_end_line),
        field("selected_text", &T::selected_text),
        field("review_baseline", &T::review_baseline),
        field("updated_at_ms", &T::updated_at_ms),
    };
};

template <>
struct RecordTraits<events::client_ws::Subscribe> {
    using T = events::client_ws::Subscribe;
    static constexpr std::string_view name = "Subscribe";
    static constexpr auto fields =
        std::tuple{field("workspace_id", &T::workspace_id), field("since_seq", &T::since_seq)};
};

template <>
struct RecordTraits<events::client_ws::ReportActiveContext> {
    static constexpr std::string_view name = "ReportActiveContext";
    static constexpr auto fields = std::tuple{field("context", &events::client_ws::ReportActiveContext::context)};
};

template <>
struct RecordTraits<events::client_ws::Ping> {
    static constexpr std::string_view name = "Ping";
    static constexpr auto fields = std::tuple{};
};

// The name shows up in messages such as "expected unit variant ClientWsMessage::Ping", which the
// tests compare word for word.
template <>
struct TaggedUnionTraits<events::ClientWsMessage> {
    static constexpr std::string_view name = "ClientWsMessage";
};

}  // namespace lurvik::proto
