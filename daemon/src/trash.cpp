/*
 * Moves a file or folder into a Trash folder on its own volume by rename, so contents are never
 * copied. move_to_trash tries the home Trash first, then the Trash folders at the top of the
 * entry's volume. It then claims a free name by creating the info record, and only after that
 * renames the entry into "files". If the write or the rename fails, the record is removed again.
 */
#include "trash.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fmt/format.h>

namespace lurvik {

namespace fs = std::filesystem;

namespace {

// Relies on the GNU strerror_r, which returns the message and may not place it in buf.
std::string errno_text(int err) {
    char buf[256];
    return strerror_r(err, buf, sizeof buf);
}

// A variable that is set but empty counts as unset; with neither usable the path is empty, which
// usable_trash turns down.
fs::path standard_home_trash() {
    if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg && *xdg) return fs::path(xdg) / "Trash";
    if (const char* home = std::getenv("HOME"); home && *home) return fs::path(home) / ".local/share/Trash";
    return {};
}

// Every byte but the unreserved ones and "/" is percent-encoded, as the .trashinfo Path wants.
std::string uri_escape_path(const std::string& path) {
    std::string out;
    // The unsigned type keeps bytes from 0x80 up non-negative, as isalnum requires, and makes each
    // escape two digits: a space becomes %20.
    for (const unsigned char c : path) {
        if (std::isalnum(c) || c == '/' || c == '-' || c == '_' || c == '.' || c == '~') {
            out += static_cast<char>(c);
        } else {
            out += fmt::format("%{:02X}", c);
        }
    }
    return out;
}

std::string local_time_now() {
    const std::time_t t = std::time(nullptr);
    std::tm tm{};
    ::localtime_r(&t, &tm);
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%S", &tm);
    return buf;
}

// The mount point holding `path`: the highest folder above it on the same device.
fs::path volume_top(const fs::path& path, dev_t dev) {
    fs::path top = path.parent_path();
    while (top.has_relative_path()) {
        struct stat st;
        const fs::path up = top.parent_path();
        // Stops below the first parent on another device. With a volume mounted at /mnt/usb,
        // /mnt/usb/docs/a climbs to /mnt/usb and stays there.
        if (::stat(up.c_str(), &st) != 0 || st.st_dev != dev) break;
        top = up;
    }
    return top;
}

bool make_dir(const fs::path& p, mode_t mode) { return ::mkdir(p.c_str(), mode) == 0 || errno == EEXIST; }

// A Trash folder usable for entries of device `dev`, or empty.
fs::path usable_trash(const fs::path& trash, dev_t dev, bool create, mode_t mode) {
    if (trash.empty()) return {};
    if (create) {
        std::error_code ec;
        fs::create_directories(trash.parent_path(), ec);
        if (!make_dir(trash, mode)) return {};
    }
    struct stat st;
    // rename cannot cross devices, so a Trash on another one is no use here. lstat also turns down
    // a symbolic link standing in the Trash's place.
    if (::lstat(trash.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_dev != dev) return {};
    if (!make_dir(trash / "files", 0700) || !make_dir(trash / "info", 0700)) return {};
    return trash;
}

}  // namespace

FreedesktopTrash::FreedesktopTrash(fs::path home_trash) : home_trash_(std::move(home_trash)) {}

Expected<Ok, std::string> FreedesktopTrash::move_to_trash(const fs::path& path) {
    struct stat st;
    // lstat looks at the link itself, so a dangling link can be moved too.
    if (::lstat(path.c_str(), &st) != 0) return unexpected(errno_text(errno));
    const fs::path home = home_trash_.empty() ? standard_home_trash() : home_trash_;

    fs::path trash = usable_trash(home, st.st_dev, true, 0700);
    std::string recorded_path = path.string();
    if (trash.empty()) {
        // On another volume: its own Trash, with paths recorded relative to its top.
        const fs::path top = volume_top(path, st.st_dev);
        const auto uid = std::to_string(::getuid());
        struct stat shared;
        const fs::path shared_dir = top / ".Trash";
        // The folder is shared between users, so it counts only as a real directory with the
        // sticky bit, which keeps users from removing each other's entries.
        if (::lstat(shared_dir.c_str(), &shared) == 0 && S_ISDIR(shared.st_mode) && (shared.st_mode & S_ISVTX))
            trash = usable_trash(shared_dir / uid, st.st_dev, true, 0700);
        if (trash.empty()) trash = usable_trash(top / (".Trash-" + uid), st.st_dev, true, 0700);
        if (trash.empty()) return unexpected(fmt::format("no Trash folder on the volume of {}", path.string()));
        recorded_path = fs::relative(path, top).string();
    }

    // The .trashinfo record is created first (exclusively) to claim the name.
    const std::string base = path.filename().string();
    std::string name;
    int fd = -1;
    // Tries "a.txt", then "a.txt.2", up to "a.txt.9999". O_EXCL makes the claim atomic, so two
    // movers can't take the same record name.
    for (int n = 1; n < 10000 && fd < 0; ++n) {
        name = n == 1 ? base : fmt::format("{}.{}", base, n);
        fd = ::open((trash / "info" / (name + ".trashinfo")).c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd < 0 && errno != EEXIST) return unexpected(errno_text(errno));
    }
    if (fd < 0) return unexpected(std::string("no free name in the Trash"));
    const std::string info = fmt::format("[Trash Info]\nPath={}\nDeletionDate={}\n", uri_escape_path(recorded_path),
                                         local_time_now());
    const bool written = ::write(fd, info.data(), info.size()) == static_cast<ssize_t>(info.size());
    ::close(fd);
    const fs::path info_path = trash / "info" / (name + ".trashinfo");
    if (!written || ::rename(path.c_str(), (trash / "files" / name).c_str()) != 0) {
        // errno is saved before unlink can overwrite it; a short write is reported as EIO.
        const int err = written ? errno : EIO;
        ::unlink(info_path.c_str());
        return unexpected(errno_text(err));
    }
    return Ok{};
}

Trash& system_trash() {
    // Built on first use with no home folder given, so the environment is read at each move.
    static FreedesktopTrash trash;
    return trash;
}

}  // namespace lurvik
