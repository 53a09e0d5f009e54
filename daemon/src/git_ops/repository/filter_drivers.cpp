#include "git_ops/repository/filter_drivers.h"

#include <fmt/format.h>
#include <git2/sys/filter.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <mutex>

#include "base/still_wanted.h"
#include "git_ops/repository/config_values.h"
#include "git_ops/repository/filter_process_scope.h"
#include "git_ops/repository/git_error.h"
#include "os/process_runner.h"

namespace lurvik {

namespace {

// Large files can take a while through a driver; a hung one must not hold a request for ever.
constexpr std::chrono::seconds kDriverTimeLimit{120};

struct Driver {
    std::string name;
    std::string command;  // empty: none for the direction (only a required driver then)
    // The long-running process, when one is configured: git then runs neither single-file
    // command, even where the process does not filter the direction (or is configured empty).
    std::optional<std::string> process;
    bool required = false;
};

// The driver named `name` as run here in direction `mode`: none when git would pass the content
// on unchanged.
std::optional<Driver> driver_named(git_repository* repo, std::string_view name, git_filter_mode_t mode) {
    git_config* raw = nullptr;
    if (git_repository_config_snapshot(&raw, repo) != 0) {
        git_error_clear();
        return std::nullopt;
    }
    const std::unique_ptr<git_config, void (*)(git_config*)> config(raw, git_config_free);
    const std::string key = fmt::format("filter.{}.", name);
    Driver driver{std::string(name), {}, config_string(config.get(), (key + "process").c_str()), false};
    if (!driver.process)
        if (auto command =
                config_string(config.get(), (key + (mode == GIT_FILTER_TO_ODB ? "clean" : "smudge")).c_str()))
            driver.command = std::move(*command);
    driver.required = config_bool(config.get(), (key + "required").c_str()).value_or(false);
    const bool runs = driver.process ? !driver.process->empty() : !driver.command.empty();
    if (!runs && !driver.required) return std::nullopt;
    return driver;
}

std::optional<Driver> driver_of_path(git_repository* repo, const std::string& index_path, git_filter_mode_t mode) {
    const char* value = nullptr;
    if (git_attr_get(&value, repo, GIT_ATTR_CHECK_FILE_THEN_INDEX, index_path.c_str(), "filter") != 0) {
        git_error_clear();
        return std::nullopt;
    }
    if (git_attr_value(value) != GIT_ATTR_VALUE_STRING) return std::nullopt;
    return driver_named(repo, value, mode);
}

// The path quoted for the shell, as git puts it in place of %f.
std::string shell_quoted(std::string_view text) {
    std::string out = "'";
    for (const char c : text) {
        if (c == '\'') out += "'\\''";
        else out += c;
    }
    return out + "'";
}

std::string expanded_command(std::string_view command, std::string_view path) {
    std::string out;
    for (std::size_t i = 0; i < command.size(); ++i) {
        if (command[i] == '%' && i + 1 < command.size() && command[i + 1] == 'f') {
            out += shell_quoted(path);
            ++i;
        } else {
            out += command[i];
        }
    }
    return out;
}

ProcessRunner& driver_runner() {
    static SystemProcessRunner runner;
    return runner;
}

// git's words when a required driver fails.
std::string failure(const Driver& driver, std::string_view path, git_filter_mode_t mode) {
    return mode == GIT_FILTER_TO_ODB ? fmt::format("{}: clean filter '{}' failed", path, driver.name)
                                     : fmt::format("{}: smudge filter {} failed", path, driver.name);
}

// The driver's process for this operation (git_ops/repository/filter_process_scope.h): the one the
// scope keeps, or one started now; none when it cannot be started. `held` owns one started
// outside every scope.
Result<FilterProcess*> driver_process(const std::string& command, const std::filesystem::path& dir,
                                      std::unique_ptr<FilterProcess>& held) {
    FilterProcessScope* scope = FilterProcessScope::current();
    if (scope != nullptr)
        if (FilterProcess* kept = scope->find(command, dir)) return kept;
    auto started = FilterProcess::start(driver_runner(), command, dir);
    if (!started) return unexpected(std::move(started).error());
    if (!*started) return nullptr;
    if (scope != nullptr) return scope->keep(command, dir, std::move(*started));
    held = std::move(*started);
    return held.get();
}

// The driver's output for `bytes`; `bytes` themselves when it fails and is not required, none
// when it fails and is. A driver stopped by its time limit or by the work's end is an error
// whether required or not: git would have waited for it, and never passed the content on.
Result<std::optional<std::string>> run_driver(const Driver& driver, git_repository* repo, std::string_view path,
                                              std::string_view bytes, git_filter_mode_t mode) {
    const char* workdir = git_repository_workdir(repo);
    const std::filesystem::path dir = workdir != nullptr ? workdir : git_repository_path(repo);
    const auto failed = [&]() -> std::optional<std::string> {
        if (driver.required) return std::nullopt;
        return std::string(bytes);
    };
    if (driver.process) {
        if (driver.process->empty()) return failed();
        std::unique_ptr<FilterProcess> held;
        auto process = driver_process(*driver.process, dir, held);
        if (!process) return unexpected(std::move(process).error());
        if (*process == nullptr) return failed();
        auto out = (*process)->filter(mode, path, bytes);
        if (!out) return unexpected(std::move(out).error());
        if (!*out) return failed();
        return out;
    }
    if (driver.command.empty()) return failed();
    ProcessRequest request;
    request.program = "sh";
    request.args = {"-c", expanded_command(driver.command, path)};
    request.working_dir = dir;
    request.input = std::string(bytes);
    request.time_limit = kDriverTimeLimit;
    request.still_wanted = [] { return still_wanted(); };
    auto out = driver_runner().run(request);
    if (out && (out->timed_out || out->abandoned))
        return unexpected(DaemonError::from_git_message(
            out->timed_out ? fmt::format("{}: filter '{}' did not finish within {} seconds", path, driver.name,
                                         kDriverTimeLimit.count())
                           : fmt::format("{}: filter '{}' stopped: nobody waits for it any more", path, driver.name)));
    if (out && out->succeeded()) return std::optional<std::string>(std::move(out->stdout_bytes));
    return failed();
}

// The filter libgit2 runs for every path with a `filter` attribute: the content written to it
// is gathered, and the driver's output handed on when it is closed.
struct DriverStream {
    git_writestream stream;  // first: libgit2 holds a pointer to it
    git_writestream* next;
    git_repository* repo;
    std::string path;
    git_filter_mode_t mode;
    const Driver* driver;
    std::string input;
};

int stream_write(git_writestream* s, const char* buffer, std::size_t len) {
    reinterpret_cast<DriverStream*>(s)->input.append(buffer, len);
    return 0;
}

int stream_close(git_writestream* s) {
    auto* self = reinterpret_cast<DriverStream*>(s);
    auto out = run_driver(*self->driver, self->repo, self->path, self->input, self->mode);
    if (!out || !*out) {
        const std::string why = out ? failure(*self->driver, self->path, self->mode) : out.error().message();
        // The next stream is closed all the same: a checkout's writer left open is an internal
        // error to libgit2, which would then be all its caller hears.
        self->next->close(self->next);
        git_error_set_str(GIT_ERROR_FILTER, why.c_str());
        return -1;
    }
    if (!(*out)->empty())
        if (const int rc = self->next->write(self->next, (*out)->data(), (*out)->size()); rc != 0) return rc;
    return self->next->close(self->next);
}

void stream_free(git_writestream* s) { delete reinterpret_cast<DriverStream*>(s); }

int check(git_filter*, void** payload, const git_filter_source* source, const char** values) {
    if (values == nullptr || git_attr_value(values[0]) != GIT_ATTR_VALUE_STRING) return GIT_PASSTHROUGH;
    auto driver = driver_named(git_filter_source_repo(source), values[0], git_filter_source_mode(source));
    if (!driver) return GIT_PASSTHROUGH;
    *payload = new Driver(std::move(*driver));
    return 0;
}

int open_stream(git_writestream** out, git_filter*, void** payload, const git_filter_source* source,
                git_writestream* next) {
    auto* s = new DriverStream{{},
                               next,
                               git_filter_source_repo(source),
                               git_filter_source_path(source),
                               git_filter_source_mode(source),
                               static_cast<const Driver*>(*payload),
                               {}};
    s->stream.write = stream_write;
    s->stream.close = stream_close;
    s->stream.free = stream_free;
    *out = &s->stream;
    return 0;
}

void cleanup(git_filter*, void* payload) { delete static_cast<Driver*>(payload); }

}  // namespace

void register_filter_drivers() {
    static std::once_flag once;
    std::call_once(once, [] {
        static git_filter filter;
        git_filter_init(&filter, GIT_FILTER_VERSION);
        filter.attributes = "filter=*";
        filter.check = check;
        filter.stream = open_stream;
        filter.cleanup = cleanup;
        // On the way in before the end-of-line and ident filters, on the way out after them, as git.
        if (git_filter_register("lurvik-drivers", &filter, GIT_FILTER_DRIVER_PRIORITY) != 0) git_error_clear();
    });
}

bool filter_driver_runs(git_repository* repo, const std::string& index_path, git_filter_mode_t mode) {
    return driver_of_path(repo, index_path, mode).has_value();
}

Result<std::string> through_filter_driver(git_repository* repo, const std::string& index_path, std::string_view bytes,
                                          git_filter_mode_t mode) {
    auto driver = driver_of_path(repo, index_path, mode);
    if (!driver) return std::string(bytes);
    auto out = run_driver(*driver, repo, index_path, bytes, mode);
    if (!out) return unexpected(std::move(out).error());
    if (!*out) return unexpected(DaemonError::from_git_message(failure(*driver, index_path, mode)));
    return std::move(**out);
}

}  // namespace lurvik
