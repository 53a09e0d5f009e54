#pragma once
// HTTP GET through libcurl for the updater: the feed into memory, the update into a file
// with a size limit. Redirects are followed over http and https only.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "protocol/expected.h"

namespace lurvik::desktop {

struct HttpGet {
    std::string url;
    std::string user_agent;
    // Bounds the whole request.
    std::chrono::milliseconds time_limit{15000};
    // When set, the body goes to this file (created or truncated) instead of memory.
    std::optional<std::filesystem::path> save_to;
    // The most body bytes accepted; more ends the transfer with `too_large`.
    std::uint64_t max_bytes = UINT64_MAX;
};

struct HttpReply {
    long status = 0;
    std::string body;  // empty when saved to a file
    std::uint64_t received = 0;
};

struct HttpFailure {
    enum class Stage { Client, Transport, Body, TooLarge, Save };
    Stage stage = Stage::Transport;
    std::string message;
};

Expected<HttpReply, HttpFailure> http_get(const HttpGet& request);

// "500 Internal Server Error": the code and its standard reason phrase.
std::string status_text(long status);

}  // namespace lurvik::desktop
