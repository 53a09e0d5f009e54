#pragma once
// A writer killed part way, as the daemon is by kill -9: a child process writes over and over
// until the parent kills it with SIGKILL, either once two writes are complete (the third under
// way) or as soon as the parent sees what a write shows only while under way.

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>

namespace lurvik::testing {

// The child calls `write(n)` for n = 0, 1, 2, ... and ends when one answers false. With `seen`
// the parent kills it once `seen()` holds (looked at without pause); without it, once two
// writes are complete. Answers "" once the child is killed, else what went wrong.
inline std::string kill_writer(const std::function<bool(std::uint64_t)>& write, const std::function<bool()>& seen = {},
                               std::chrono::seconds deadline = std::chrono::seconds(60)) {
    int done[2];
    if (::pipe(done) != 0) return "no pipe";
    const pid_t child = ::fork();
    if (child < 0) return "no child";
    if (child == 0) {
        ::close(done[0]);
        for (std::uint64_t n = 0;; ++n) {
            if (!write(n)) ::_exit(1);
            if (::write(done[1], "w", 1) != 1) ::_exit(1);
        }
    }
    ::close(done[1]);
    std::string failure;
    if (seen) {
        const auto until = std::chrono::steady_clock::now() + deadline;
        while (!seen()) {
            if (::waitpid(child, nullptr, WNOHANG) == child) {
                ::close(done[0]);
                return "the writer failed";
            }
            if (std::chrono::steady_clock::now() > until) {
                failure = "not seen within the deadline";
                break;
            }
        }
    } else {
        char got[2];
        std::size_t read = 0;
        while (read < sizeof got) {
            const ssize_t n = ::read(done[0], got + read, sizeof got - read);
            if (n <= 0) {
                failure = "the writer failed";
                break;
            }
            read += static_cast<std::size_t>(n);
        }
    }
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    ::close(done[0]);
    return failure;
}

// Whether a file that each write fills with one byte repeated, to one of two lengths, is part
// written: of another length, or its first and last bytes from different writes. A write over
// the old bytes keeps the file's length while under way.
inline bool part_written(const std::filesystem::path& file, std::size_t one_length, std::size_t other_length) {
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat st {};
    char first = 0, last = 0;
    const bool read = ::fstat(fd, &st) == 0 && st.st_size > 0 && ::pread(fd, &first, 1, 0) == 1 &&
                      ::pread(fd, &last, 1, st.st_size - 1) == 1;
    ::close(fd);
    if (!read) return st.st_size == 0;
    const auto length = static_cast<std::size_t>(st.st_size);
    return (length != one_length && length != other_length) || first != last;
}

}  // namespace lurvik::testing
