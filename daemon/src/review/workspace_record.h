#pragma once
// A registered workspace as the review store keeps it: every module that names a
// workspace (routes, agent tools, terminals) passes this one record.

#include <cstdint>
#include <filesystem>
#include <string>

namespace lurvik {

struct WorkspaceRecord {
    std::string id;
    std::string name;
    std::filesystem::path root_path;  // canonical
    std::int64_t last_opened_ms = 0;

    bool operator==(const WorkspaceRecord&) const = default;
};

}  // namespace lurvik
