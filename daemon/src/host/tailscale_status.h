#pragma once
// What the daemon and the desktop read of "tailscale status --json". The document is
// another program's: a member of an unexpected kind counts as left out, and so does a
// peer or list entry that is not what it should be.

#include <cstdint>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "protocol/json_record.h"

namespace lurvik {

// This machine (Self) or one of its peers.
struct TailscaleNode {
    proto::Lenient<std::vector<proto::Lenient<std::string>>> tailscale_ips;
    proto::Lenient<std::string> dns_name;
    proto::Lenient<std::string> host_name;
    proto::Lenient<std::string> os;
    proto::Lenient<bool> online;
    proto::Lenient<std::uint64_t> user_id;
    // Kept as sent: a missing, null or empty list means untagged, any other value tagged.
    std::optional<nlohmann::json> tags;

    bool untagged() const;
};

struct TailscaleStatus {
    proto::Lenient<std::string> backend_state;
    proto::Lenient<TailscaleNode> self;
    // By node key, in byte order of the keys.
    proto::Lenient<std::map<std::string, proto::Lenient<TailscaleNode>>> peers;

    bool backend_running() const { return backend_state == "Running"; }
};

// Never fails: a document that is no object reads as one with every member left out.
TailscaleStatus read_tailscale_status(const nlohmann::json& status);

}  // namespace lurvik

namespace lurvik::proto {

template <>
struct RecordTraits<TailscaleNode> {
    using R = TailscaleNode;
    static constexpr std::string_view name = "TailscaleNode";
    static constexpr auto fields = std::tuple{
        field("TailscaleIPs", &R::tailscale_ips),
        field("DNSName", &R::dns_name),
        field("HostName", &R::host_name),
        field("OS", &R::os),
        field("Online", &R::online),
        field("UserID", &R::user_id),
        field("Tags", &R::tags),
    };
};

template <>
struct RecordTraits<TailscaleStatus> {
    using R = TailscaleStatus;
    static constexpr std::string_view name = "TailscaleStatus";
    static constexpr auto fields =
        std::tuple{field("BackendState", &R::backend_state), field("Self", &R::self), field("Peer", &R::peers)};
};

}  // namespace lurvik::proto
