#include "os/open_files.h"

#include <sys/stat.h>

#include <string>
#include <system_error>

namespace lurvik {

std::vector<OpenFile> regular_files_open_in_this_process() {
    namespace fs = std::filesystem;
    std::vector<OpenFile> out;
    std::error_code ec;
    for (fs::directory_iterator it("/proc/self/fd", ec), end; !ec && it != end; it.increment(ec)) {
        const fs::directory_entry& fd = *it;
        struct stat st {};
        // Through the link, the open file itself, whatever now lies at its path.
        if (::stat(fd.path().c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
        std::error_code link_ec;
        fs::path path = fs::read_symlink(fd.path(), link_ec);
        if (link_ec) continue;
        out.push_back({std::move(path), st.st_dev, st.st_ino});
    }
    return out;
}

}  // namespace lurvik
