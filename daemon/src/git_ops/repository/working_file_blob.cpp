/*
 * Stores a working file as a blob in the object database, as the filters for its path leave it.
 */
#include "git_ops/repository/working_file_blob.h"

#include "git_ops/repository/git_error.h"

namespace lurvik {

Result<git_oid> working_file_blob(git_repository* repo, const std::string& path) {
    git_oid id{};
    git_filter_list* filters = nullptr;
    if (git_filter_list_load(&filters, repo, nullptr, path.c_str(), GIT_FILTER_TO_ODB, GIT_FILTER_ALLOW_UNSAFE) != 0)
        return unexpected(from_git_error());
    // A null list with success means no filter applies, so libgit2 may store the file directly.
    if (filters == nullptr) {
        if (git_blob_create_from_workdir(&id, repo, path.c_str()) != 0) return unexpected(from_git_error());
        return id;
    }
    git_buf out = GIT_BUF_INIT;
    const int applied = git_filter_list_apply_to_file(&out, filters, repo, path.c_str());
    git_filter_list_free(filters);
    // A failed filter run skips the write and passes its code on, so the buffer is released on
    // both ways out.
    const int created = applied == 0 ? git_blob_create_from_buffer(&id, repo, out.ptr, out.size) : applied;
    git_buf_dispose(&out);
    if (created != 0) return unexpected(from_git_error());
    return id;
}

}  // namespace lurvik
