#pragma once
// Moving entries to the user's Trash (the freedesktop.org layout: a home trash under
// $XDG_DATA_HOME/Trash, and a per-volume trash at the top of any other file system), and
// deleting with or without it. Behind a small interface so tests can use a fake.

#include <sys/types.h>

#include <filesystem>
#include <memory>
#include <string>

#include "error/error.h"
#include "os/environment.h"

namespace lurvik {

class Trash {
public:
    virtual ~Trash() = default;
    // Moves the entry (a symbolic link itself, not what it points to) into the Trash and
    // answers where it now lies. Failures are Internal "failed moving to Trash: {error}".
    virtual Result<std::filesystem::path> move_to_trash(const std::filesystem::path& path) = 0;
    // The same for the entry `name` of the open folder `folder`: it is taken from that folder
    // even when the folder was renamed or swapped for a link meanwhile. `path` is where it lay,
    // recorded in the Trash and used to find the Trash of its volume; never opened. Fakes that
    // keep the default move by `path`.
    virtual Result<std::filesystem::path> move_to_trash_at(int folder, const std::string& name,
                                                           const std::filesystem::path& path) {
        (void)folder;
        (void)name;
        return move_to_trash(path);
    }
};

class FreedesktopTrash final : public Trash {
public:
    // `home_trash` is the user's home trash folder ($XDG_DATA_HOME/Trash); `uid` names the
    // per-volume trash folders (.Trash/{uid}, .Trash-{uid}).
    FreedesktopTrash(std::filesystem::path home_trash, uid_t uid);

    Result<std::filesystem::path> move_to_trash(const std::filesystem::path& path) override;
    Result<std::filesystem::path> move_to_trash_at(int folder, const std::string& name,
                                                   const std::filesystem::path& path) override;

private:
    std::filesystem::path home_trash_;
    uid_t uid_;
};

// The home trash folder the environment names: $XDG_DATA_HOME/Trash when that is an absolute
// path, else $HOME/.local/share/Trash (the account's home folder when HOME is unset).
std::filesystem::path home_trash_from_environment(const Environment& environment);

// The current user's Trash, located from the environment at every call.
class UserTrash final : public Trash {
public:
    explicit UserTrash(std::shared_ptr<const Environment> environment) : environment_(std::move(environment)) {}
    Result<std::filesystem::path> move_to_trash(const std::filesystem::path& path) override;
    Result<std::filesystem::path> move_to_trash_at(int folder, const std::string& name,
                                                   const std::filesystem::path& path) override;

private:
    std::shared_ptr<const Environment> environment_;
};

// Deletes an already confined entry: to the Trash when `use_trash` is wished (no permanent
// deletion follows a failed move), else for good (a folder with everything below it; a
// symbolic link itself).
VoidResult delete_path_with_trash(const std::filesystem::path& path, bool use_trash, Trash& trash);
// The same for the entry `name` of the open folder `folder` (see Trash::move_to_trash_at); a
// folder deleted for good is emptied through descriptors, never by path.
VoidResult delete_entry_at_with_trash(int folder, const std::string& name, const std::filesystem::path& path,
                                      bool use_trash, Trash& trash);

}  // namespace lurvik
