#include "git_graph/commit_text.h"

#include <string_view>

#include "base/text_encoding.h"
#include "base/text_utf8.h"

namespace lurvik {

CommitText commit_text(const git_commit* commit) {
    const char* encoding = git_commit_message_encoding(commit);
    const auto shown = [&](const char* bytes) -> std::string {
        if (bytes == nullptr) return {};
        const std::string_view text(bytes);
        if (!names_utf8(encoding))
            if (auto converted = reencode(text, encoding, "UTF-8")) return std::move(*converted);
        return is_valid_utf8(text) ? std::string(text) : lossy_utf8(text);
    };
    CommitText out;
    out.message = shown(git_commit_message(commit));
    // Cut from the bytes as stored (the white space it squashes is the same bytes in every
    // encoding a message can be kept in), then shown as the message is. It caches into the
    // commit object, hence the cast.
    out.summary = shown(git_commit_summary(const_cast<git_commit*>(commit)));
    const git_signature* author = git_commit_author(commit);
    out.author_name = author && author->name ? shown(author->name) : std::string();
    out.author_email = author && author->email ? shown(author->email) : std::string();
    return out;
}

}  // namespace lurvik
