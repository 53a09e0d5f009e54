#pragma once
// A small layer over the Linux pseudo-terminal interface: start a program on a fresh
// terminal, then read, write and resize through the master side, signal the program and
// wait for it. The terminal manager only sees these interfaces, so tests can hand it a
// fake terminal whose reads they control.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "protocol/expected.h"

namespace lurvik {

struct PtySize {
    std::uint16_t rows = 24;
    std::uint16_t cols = 80;
};

struct PtySpawnSpec {
    std::string program;            // path of the program, also its argv[0]
    std::vector<std::string> args;  // arguments after argv[0]
    std::string cwd;                // working folder of the child
    std::vector<std::string> env;   // the child's whole environment, "NAME=value"
    PtySize size;
};

// Why a spawn failed: the stage picks the caller's message, `error` is the system's text.
struct PtySpawnError {
    enum class Stage { OpenPty, Spawn } stage;
    std::string error;
};

// A blocking reader of the master side. `read` returns the number of bytes read, 0 at the
// end of output, or the error text; an interrupted read is repeated inside.
class PtyReader {
public:
    virtual ~PtyReader() = default;
    virtual Expected<std::size_t, std::string> read(std::span<char> buffer) = 0;
};

// A blocking writer of the master side.
class PtyWriter {
public:
    virtual ~PtyWriter() = default;
    virtual Expected<Ok, std::string> write_all(std::span<const char> bytes) = 0;
    virtual Expected<Ok, std::string> flush() = 0;
};

// The master side. Reader and writer are independent of it: releasing the master does not
// end a read already waiting.
class PtyMaster {
public:
    virtual ~PtyMaster() = default;
    virtual Expected<Ok, std::string> resize(PtySize size) = 0;
    virtual Expected<std::unique_ptr<PtyReader>, std::string> clone_reader() = 0;
    virtual Expected<std::unique_ptr<PtyWriter>, std::string> take_writer() = 0;
};

// Sends signals to the child; does nothing once the child has been reaped, so a recycled
// process id is never hit.
class PtyKiller {
public:
    virtual ~PtyKiller() = default;
    virtual void signal(int signo) = 0;
    // Signals the child's process group and the group in the terminal's foreground, so
    // what the shell runs is reached too.
    virtual void signal_group(int signo) = 0;
    // Waits up to `limit` for the child to be reaped; true once it has been.
    virtual bool wait_reaped(std::chrono::milliseconds limit) = 0;
};

class PtyChild {
public:
    virtual ~PtyChild() = default;
    virtual std::unique_ptr<PtyKiller> killer() = 0;
    // Blocks until the child has ended: its exit status, 1 when a signal ended it, none when
    // waiting failed.
    virtual std::optional<std::int32_t> wait() = 0;
};

struct PtyProcess {
    std::unique_ptr<PtyMaster> master;
    std::unique_ptr<PtyChild> child;
};

class PtySystem {
public:
    virtual ~PtySystem() = default;
    virtual Expected<PtyProcess, PtySpawnError> spawn(const PtySpawnSpec& spec) = 0;
};

// The real one. The child becomes a session leader with the terminal as its controlling
// terminal and standard streams, all signals at their defaults and unblocked, and every
// other descriptor closed.
std::shared_ptr<PtySystem> native_pty_system();

}  // namespace lurvik
