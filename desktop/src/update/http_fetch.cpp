/*
 * Performs one blocking HTTP GET with libcurl and sorts its failures into stages. The request's
 * options are set on a fresh handle, and libcurl then passes the body piece by piece to a callback
 * that fills either memory or an open file. The callback can only tell libcurl to stop, so it
 * leaves the reason in a shared sink, which is examined once the transfer has ended.
 */
#include "update/http_fetch.h"

#include <curl/curl.h>
#include <fcntl.h>
#include <unistd.h>

#include <fmt/format.h>
#include <boost/beast/http/status.hpp>
#include <cerrno>
#include <cstring>
#include <mutex>

namespace lurvik::desktop {

namespace {

// Shared by http_get and the body callback. A non-negative `fd` selects the file and leaves
// `memory` empty; the descriptor is not owned here.
struct Sink {
    std::uint64_t max_bytes = 0;
    std::uint64_t received = 0;
    int fd = -1;
    std::string memory;
    bool too_large = false;
    std::optional<std::string> save_error;
};

// libcurl treats any return value other than the number of bytes offered as an error and aborts
// the transfer.
std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
    auto& sink = *static_cast<Sink*>(user);
    std::size_t n = size * count;
    // Checked before storing, so the limit itself is still allowed. With a limit of 10 and 8 bytes
    // received, a piece of 3 is refused whole and none of it is written.
    if (sink.received + n > sink.max_bytes) {
        sink.too_large = true;
        return 0;  // ends the transfer
    }
    if (sink.fd >= 0) {
        std::size_t at = 0;
        // write may take only part of the piece, so the loop continues from where it stopped; an
        // interrupted call is simply repeated.
        while (at < n) {
            ssize_t w = ::write(sink.fd, data + at, n - at);
            if (w < 0 && errno == EINTR) continue;
            if (w <= 0) {
                sink.save_error = std::strerror(errno);
                return 0;
            }
            at += static_cast<std::size_t>(w);
        }
    } else {
        sink.memory.append(data, n);
    }
    sink.received += n;
    return n;
}

struct EasyHandle {
    CURL* curl = nullptr;
    EasyHandle() {
        static std::once_flag once;
        // Global setup must happen once per process, before the first handle, even when several
        // threads start requests together.
        std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
        curl = curl_easy_init();
    }
    ~EasyHandle() {
        if (curl) curl_easy_cleanup(curl);
    }
};

HttpFailure failure(HttpFailure::Stage stage, std::string message) { return {stage, std::move(message)}; }

}  // namespace

std::string status_text(long status) {
    auto reason = boost::beast::http::obsolete_reason(static_cast<boost::beast::http::status>(status));
    return fmt::format("{} {}", status, std::string_view(reason.data(), reason.size()));
}

Expected<HttpReply, HttpFailure> http_get(const HttpGet& request) {
    EasyHandle easy;
    if (!easy.curl) return unexpected(failure(HttpFailure::Stage::Client, "curl_easy_init failed"));
    CURL* c = easy.curl;
    Sink sink;
    sink.max_bytes = request.max_bytes;
    // Closes the file on every return path. The file itself is not removed, so a failed transfer
    // can leave a partial one behind.
    struct FileGuard {
        int fd = -1;
        ~FileGuard() {
            if (fd >= 0) ::close(fd);
        }
    } file;
    if (request.save_to) {
        file.fd = ::open(request.save_to->c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        if (file.fd < 0) return unexpected(failure(HttpFailure::Stage::Save, std::strerror(errno)));
        sink.fd = file.fd;
    }
    // Starts empty, so a non-empty first byte later shows that libcurl wrote a detailed message.
    char error[CURL_ERROR_SIZE] = {};
    bool set = curl_easy_setopt(c, CURLOPT_URL, request.url.c_str()) == CURLE_OK &&
               curl_easy_setopt(c, CURLOPT_USERAGENT, request.user_agent.c_str()) == CURLE_OK &&
               curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(request.time_limit.count())) == CURLE_OK &&
               curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L) == CURLE_OK &&
               curl_easy_setopt(c, CURLOPT_MAXREDIRS, 10L) == CURLE_OK &&
               curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https") == CURLE_OK &&
               curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "http,https") == CURLE_OK &&
               curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L) == CURLE_OK &&
               curl_easy_setopt(c, CURLOPT_ERRORBUFFER, error) == CURLE_OK &&
               curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, on_body) == CURLE_OK &&
               curl_easy_setopt(c, CURLOPT_WRITEDATA, &sink) == CURLE_OK;
    if (!set) return unexpected(failure(HttpFailure::Stage::Client, "unsupported client option"));
    CURLcode code = curl_easy_perform(c);
    // Stays 0 when no response arrived. Statuses such as 404 are not failures here: they come back
    // in the reply, and the caller must check them.
    long status = 0;
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
    // The sink's reasons come before `code`, because libcurl reports both of these stops as the
    // same general write error.
    if (sink.too_large)
        return unexpected(failure(HttpFailure::Stage::TooLarge, fmt::format("more than {} bytes", request.max_bytes)));
    if (sink.save_error) return unexpected(failure(HttpFailure::Stage::Save, *sink.save_error));
    if (code != CURLE_OK) {
        std::string message = error[0] ? std::string(error) : std::string(curl_easy_strerror(code));
        // A redirect to a bad URL or scheme fails after a status was read, yet no body was
        // arriving, so it counts as a transport failure.
        bool url_error = code == CURLE_URL_MALFORMAT || code == CURLE_UNSUPPORTED_PROTOCOL;
        // With a status line read, the failure happened while the body arrived.
        auto stage = status != 0 && !url_error ? HttpFailure::Stage::Body : HttpFailure::Stage::Transport;
        return unexpected(failure(stage, message));
    }
    return HttpReply{status, std::move(sink.memory), sink.received};
}

}  // namespace lurvik::desktop
