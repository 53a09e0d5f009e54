#pragma once
// The names of the temporary files a file write goes through before it is renamed into
// place: ".{name}.{16 hex digits}.tmp" beside the target (the name cut to fit the longest file
// name). The watcher knows them by this form and leaves them out of what it reports.

#include <cstdint>
#include <string>
#include <string_view>

namespace lurvik {

std::string atomic_write_temp_name(std::string_view target_name, std::uint64_t random);

// Whether a file name has the form of such a temporary file.
bool is_atomic_write_temp_name(std::string_view name);

}  // namespace lurvik
