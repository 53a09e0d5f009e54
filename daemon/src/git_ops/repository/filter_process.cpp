/*
 * Speaks git's long-running filter protocol with one child process. start launches it and makes
 * the handshake; after that filter serves one file at a time, writing command, path and content
 * before it reads a status, the filtered content and a closing status. The helpers pass a Read
 * upwards: Failed ends as a failed filter, Stopped as an error whose text waits in stop_reason_.
 * Both exchanges set deadline_ before their first byte, since their writes and reads all measure
 * against it.
 */
#include "git_ops/repository/filter_process.h"

#include <fmt/format.h>

#include <algorithm>

#include "base/still_wanted.h"

namespace lurvik {

namespace {

using Clock = RunningProcess::Clock;

// The largest payload of one packet (its four-digit length counts itself).
constexpr std::size_t kPacketData = 65520 - 4;
// Packets gathered before they are written, so that content goes out in few writes.
constexpr std::size_t kWriteChunk = 1u << 20;

// The length is written as four hex digits and counts itself: "abc\n" goes out as "0008abc\n".
// Callers keep the payload within kPacketData; at 65532 bytes the length would need a fifth digit
// and the stream would lose its framing.
void append_packet(std::string& out, std::string_view payload) {
    out += fmt::format("{:04x}", payload.size() + 4);
    out += payload;
}

}  // namespace

FilterProcess::FilterProcess(std::unique_ptr<RunningProcess> process, std::string command)
    : process_(std::move(process)), command_(std::move(command)) {}

FilterProcess::~FilterProcess() {
    // Already null after broken(), which has then ended the process without a grace.
    if (process_) process_->finish(Clock::now() + kEndGrace);
}

Result<std::unique_ptr<FilterProcess>> FilterProcess::start(ProcessRunner& runner, const std::string& command,
                                                            const std::filesystem::path& dir) {
    ProcessRequest request;
    // As git runs it: a plain program name directly (one that cannot be started is a failed
    // filter), anything else through the shell.
    if (command.find_first_of("|&;<>()$`\\\"' \t\n*?[#~=%") == std::string::npos) {
        request.program = command;
    } else {
        request.program = "sh";
        request.args = {"-c", command};
    }
    request.working_dir = dir;
    request.still_wanted = [] { return still_wanted(); };
    auto running = runner.start(request);
    if (!running) return std::unique_ptr<FilterProcess>();
    std::unique_ptr<FilterProcess> process(new FilterProcess(std::move(*running), command));
    switch (process->handshake()) {
        case Read::Done: return process;
        case Read::Failed: return std::unique_ptr<FilterProcess>();
        case Read::Stopped: {
            // Resets process_ but leaves stop_reason_ alone, so the message can still be read
            // below.
            process->broken();
            return unexpected(DaemonError::from_git_message(
                fmt::format("filter process '{}': {}", command, process->stop_reason_.message())));
        }
    }
    return std::unique_ptr<FilterProcess>();
}

void FilterProcess::broken() {
    // Out of step: nothing it says later can be trusted, so it is not waited for.
    if (process_) process_->finish(Clock::now());
    // A null process_ is what usable() reports, and it makes later calls of filter, write_all and
    // read_packet return at once.
    process_.reset();
}

DaemonError FilterProcess::stopped(std::string_view what) {
    broken();
    return DaemonError::from_git_message(
        fmt::format("{}: filter process '{}': {}", what, command_, stop_reason_.message()));
}

// A failed write is sorted by its cause: past the deadline or no longer wanted it is Stopped,
// otherwise the process itself failed. The deadline is tested first, so the time limit is named
// when both hold.
FilterProcess::Read FilterProcess::write_all(std::string_view bytes) {
    if (!process_) return Read::Failed;
    auto put = process_->write(bytes, deadline_);
    if (put) return Read::Done;
    if (Clock::now() >= deadline_) {
        stop_reason_ = DaemonError::from_git_message(
            fmt::format("no answer within {} seconds", std::chrono::seconds(kExchangeLimit).count()));
        return Read::Stopped;
    }
    if (!still_wanted()) {
        stop_reason_ = std::move(put).error();
        return Read::Stopped;
    }
    return Read::Failed;
}

FilterProcess::Read FilterProcess::write_text(std::string_view line) {
    std::string packet;
    // The line end belongs to the payload and is counted: "version=2" becomes "000eversion=2\n", 4
    // + 9 + 1 = 14 bytes.
    append_packet(packet, std::string(line) + "\n");
    return write_all(packet);
}

// Cuts the content into packets of at most kPacketData bytes and closes it with a flush packet.
// 100,000 bytes become payloads of 65,516 and 34,484 sent in one write; empty content is the flush
// packet alone.
FilterProcess::Read FilterProcess::write_content(std::string_view bytes) {
    std::string chunk;
    while (!bytes.empty()) {
        const std::size_t take = std::min(bytes.size(), kPacketData);
        append_packet(chunk, bytes.substr(0, take));
        bytes.remove_prefix(take);
        // Full packets take 65,520 bytes each, so a long content is written after every 17th one,
        // the first to pass 1 MiB. The second condition sends the remainder, so nothing is left in
        // chunk when the loop ends.
        if (chunk.size() >= kWriteChunk || bytes.empty()) {
            if (const Read r = write_all(chunk); r != Read::Done) return r;
            chunk.clear();
        }
    }
    return write_all("0000");
}

FilterProcess::Read FilterProcess::read_packet(std::optional<std::string>& out) {
    if (!process_) return Read::Failed;
    // Reads until buffer_ holds at least n bytes, counted from the start of the packet. Whatever
    // arrives beyond that stays in buffer_ for the next packet, so it must outlive the call.
    const auto fill = [&](std::size_t n) -> Read {
        while (buffer_.size() < n) {
            auto got = process_->read_some(std::max<std::size_t>(n - buffer_.size(), 65536), deadline_);
            if (got) {
                buffer_ += *got;
                continue;
            }
            if (Clock::now() >= deadline_) {
                stop_reason_ = DaemonError::from_git_message(
                    fmt::format("no answer within {} seconds", std::chrono::seconds(kExchangeLimit).count()));
                return Read::Stopped;
            }
            if (!still_wanted()) {
                stop_reason_ = std::move(got).error();
                return Read::Stopped;
            }
            return Read::Failed;
        }
        return Read::Done;
    };
    if (const Read r = fill(4); r != Read::Done) return r;
    // Hex digits of either case, the highest first: "000e" gives 14, of which 10 bytes are
    // payload.
    std::size_t length = 0;
    for (int i = 0; i < 4; ++i) {
        const char c = buffer_[i];
        const int digit = c >= '0' && c <= '9'   ? c - '0'
                          : c >= 'a' && c <= 'f' ? c - 'a' + 10
                          : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                                 : -1;
        if (digit < 0) return protocol_error();
        length = length * 16 + static_cast<std::size_t>(digit);
    }
    if (length == 0) {
        buffer_.erase(0, 4);
        // An empty optional stands for the flush packet. It cannot be confused with an empty
        // payload, since a length of 4 is refused below.
        out.reset();
        return Read::Done;
    }
    // A delimiter or a response end has no place in this protocol; a length below 4 is none.
    if (length < 5) return protocol_error();
    // The length includes the four digits already buffered, so only the missing rest is read.
    if (const Read r = fill(length); r != Read::Done) return r;
    out = buffer_.substr(4, length - 4);
    buffer_.erase(0, length);
    return Read::Done;
}

// Answers Stopped rather than Failed, so that the caller gets an error instead of content passed
// on unfiltered.
FilterProcess::Read FilterProcess::protocol_error() {
    // git dies on a packet it cannot read, whatever the filter.
    stop_reason_ = DaemonError::from_git_message("protocol error: bad line length character");
    return Read::Stopped;
}

FilterProcess::Read FilterProcess::read_lines(std::vector<std::string>& out) {
    for (;;) {
        std::optional<std::string> packet;
        if (const Read r = read_packet(packet); r != Read::Done) return r;
        if (!packet) return Read::Done;
        // Takes off one line end only; a line sent without one is accepted as it is.
        if (!packet->empty() && packet->back() == '\n') packet->pop_back();
        out.push_back(std::move(*packet));
    }
}

// Leaves `status` untouched when the list names none. filter relies on this for the closing
// status, where an empty list confirms the success already read.
FilterProcess::Read FilterProcess::read_status(std::string& status) {
    std::vector<std::string> lines;
    if (const Read r = read_lines(lines); r != Read::Done) return r;
    for (const auto& line : lines)
        if (line.starts_with("status=")) status = line.substr(7);
    return Read::Done;
}

// Greets, checks the answering greeting, offers both directions and records which ones the process
// takes. A write that fails is a failed filter, while an answer that breaks off becomes an error
// through hung_up.
FilterProcess::Read FilterProcess::handshake() {
    deadline_ = Clock::now() + kExchangeLimit;
    for (const char* line : {"git-filter-client", "version=2"})
        if (const Read r = write_text(line); r != Read::Done) return r;
    if (const Read r = write_all("0000"); r != Read::Done) return r;
    // git reads the handshake's answers as it reads its own protocols, and dies where they end.
    const auto hung_up = [&](Read r) {
        if (r != Read::Failed) return r;
        stop_reason_ = DaemonError::from_git_message("the remote end hung up unexpectedly");
        return Read::Stopped;
    };
    std::vector<std::string> welcome;
    if (const Read r = read_lines(welcome); r != Read::Done) return hung_up(r);
    // Exactly these two lines in this order; an extra line fails the handshake as well.
    if (welcome.size() != 2 || welcome[0] != "git-filter-server" || welcome[1] != "version=2") return Read::Failed;
    for (const char* line : {"capability=clean", "capability=smudge"})
        if (const Read r = write_text(line); r != Read::Done) return r;
    if (const Read r = write_all("0000"); r != Read::Done) return r;
    std::vector<std::string> capabilities;
    if (const Read r = read_lines(capabilities); r != Read::Done) return hung_up(r);
    for (const auto& line : capabilities) {
        if (!line.starts_with("capability=")) continue;
        const std::string name = line.substr(11);
        if (name == "clean") cleans_ = true;
        else if (name == "smudge") smudges_ = true;
        // Offered by git though not here: never asked for, so it is never used.
        else if (name == "delay") continue;
        else {
            stop_reason_ = DaemonError::from_git_message(fmt::format("requested unsupported capability '{}'", name));
            return Read::Stopped;
        }
    }
    // Naming neither direction is still a good handshake: the process is kept and filter answers
    // none for each file.
    return Read::Done;
}

Result<std::optional<std::string>> FilterProcess::filter(git_filter_mode_t mode, std::string_view path,
                                                         std::string_view bytes) {
    const bool clean = mode == GIT_FILTER_TO_ODB;
    if (!process_ || !(clean ? cleans_ : smudges_)) return std::nullopt;
    // The path must fit one packet with its key and line end, which leaves 65,516 - 10 = 65,506
    // bytes. Turned away before anything is written, so the process stays in step.
    if (path.size() > kPacketData - std::string_view("pathname=\n").size()) return std::nullopt;
    // Each file gets the full limit anew, shared by sending it and reading its answer.
    deadline_ = Clock::now() + kExchangeLimit;
    // An exchange broken off midway cannot be resumed, so the process is ended in both cases; only
    // Stopped becomes an error.
    const auto failed = [&](Read r) -> Result<std::optional<std::string>> {
        if (r == Read::Stopped) return unexpected(stopped(path));
        broken();
        return std::nullopt;
    };
    for (const std::string& line :
         {std::string(clean ? "command=clean" : "command=smudge"), fmt::format("pathname={}", path)})
        if (const Read r = write_text(line); r != Read::Done) return failed(r);
    if (const Read r = write_all("0000"); r != Read::Done) return failed(r);
    if (const Read r = write_content(bytes); r != Read::Done) return failed(r);
    std::string status;
    // As git takes a status other than success: the file alone refused, the direction given up
    // for the process's life, or the process out of step.
    const auto refused = [&]() -> Result<std::optional<std::string>> {
        // The list that carried the status has been read to its flush packet, so the process can
        // take the next file.
        if (status == "error") return std::nullopt;
        if (status == "abort") {
            (clean ? cleans_ : smudges_) = false;
            return std::nullopt;
        }
        // An unknown status ends here, and so does a first list without any, which leaves `status`
        // empty.
        broken();
        return std::nullopt;
    };
    if (const Read r = read_status(status); r != Read::Done) return failed(r);
    if (status != "success") return refused();
    // Held back until the closing status: if that one refuses, the content gathered so far is
    // dropped.
    std::string content;
    for (;;) {
        std::optional<std::string> packet;
        if (const Read r = read_packet(packet); r != Read::Done) return failed(r);
        if (!packet) break;
        content += *packet;
    }
    // The status after the content stays success unless the list names another.
    if (const Read r = read_status(status); r != Read::Done) return failed(r);
    if (status != "success") return refused();
    // Content filtered down to nothing is an empty string here, distinct from the none of a
    // refusal.
    return std::optional<std::string>(std::move(content));
}

}  // namespace lurvik
