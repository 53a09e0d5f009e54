#pragma once
// A filter driver's long-running process (`filter.<name>.process`, as large-file storage installs
// itself), spoken with as git speaks with it: version 2 of its protocol over pkt-lines, the
// capabilities clean and smudge offered (delay is not, so every file is answered at once), then
// for each file the command, the path and the content, answered by a status and the filtered
// content. As git does, a status "error" refuses the one file, "abort" every later file of that
// direction, and anything else out of step (the process ended, a status git would not take) ends
// the process; what is no packet at all fails the operation, as git dies of it. Every exchange is bounded by a time
// limit and by whether the work is still wanted; either ending one is an error of its own, not a refusal, for git would
// have waited.

#include <git2.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "error/error.h"
#include "os/process_runner.h"

namespace lurvik {

class FilterProcess {
public:
    // How long one exchange (the handshake, or one file) may take.
    static constexpr std::chrono::seconds kExchangeLimit{120};
    // How long an ended operation waits for the process to end once its input is closed.
    static constexpr std::chrono::seconds kEndGrace{10};

    // Starts `command` in `dir` and makes the handshake. None when it cannot be started, or its
    // handshake cannot be written or is not git's (a failed filter to git); an error where git
    // dies (the process hangs up during the handshake, names a capability git does not know, or
    // sends what is no packet) and when the time limit or the work's end stops it.
    static Result<std::unique_ptr<FilterProcess>> start(ProcessRunner& runner, const std::string& command,
                                                        const std::filesystem::path& dir);

    // Ends the process: its input closed, a grace to end by itself, then killed.
    ~FilterProcess();
    FilterProcess(const FilterProcess&) = delete;
    FilterProcess& operator=(const FilterProcess&) = delete;

    // `bytes` of `path` through the process in direction `mode`: the filtered content, or none
    // when the process refuses the file, does not filter that direction or fails (a failed filter
    // to git). An error when the time limit or the work's end stops it.
    Result<std::optional<std::string>> filter(git_filter_mode_t mode, std::string_view path, std::string_view bytes);

    // False once the process is out of step with the protocol: a later file needs a new one.
    bool usable() const { return process_ != nullptr; }

private:
    FilterProcess(std::unique_ptr<RunningProcess> process, std::string command);

    enum class Read { Done, Failed, Stopped };
    Read write_all(std::string_view bytes);
    Read write_text(std::string_view line);
    Read write_content(std::string_view bytes);
    // One packet: its payload, none for a flush packet.
    Read read_packet(std::optional<std::string>& out);
    // A list of text lines up to a flush packet, each without its line end.
    Read read_lines(std::vector<std::string>& out);
    // A list of key=value lines up to a flush packet; the last status= among them, if any, kept.
    Read read_status(std::string& status);
    Read handshake();
    Read protocol_error();
    // The error for a stopped exchange, and the process ended.
    DaemonError stopped(std::string_view path);
    void broken();

    std::unique_ptr<RunningProcess> process_;
    std::string command_;
    std::string buffer_;  // read and not yet taken
    RunningProcess::Clock::time_point deadline_{};
    DaemonError stop_reason_ = DaemonError::internal("");
    bool cleans_ = false;
    bool smudges_ = false;
};

}  // namespace lurvik
