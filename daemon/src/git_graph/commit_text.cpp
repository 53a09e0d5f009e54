#include "git_graph/commit_text.h"

#include <cctype>
#include <string_view>

#include "base/text_encoding.h"
#include "base/text_utf8.h"

namespace lurvik {

namespace {

bool is_space(char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; }
bool is_space_but_feed(char c) { return c != '\n' && is_space(c); }

// libgit2's git_commit_summary on a message already converted.
std::string summary_of(std::string_view msg) {
    std::string out;
    std::size_t space = std::string_view::npos;
    bool space_has_feed = false;
    for (std::size_t i = 0; i < msg.size(); ++i) {
        const char c = msg[i];
        if (c == '\n') {
            if (i + 1 == msg.size() || msg[i + 1] == '\n') break;
            std::size_t next = i + 1;
            while (next < msg.size() && is_space_but_feed(msg[next])) ++next;
            if (next == msg.size() || msg[next] == '\n') break;
        }
        if (is_space(c)) {
            if (space == std::string_view::npos) {
                space = i;
                space_has_feed = false;
            }
            space_has_feed = space_has_feed || c == '\n';
            continue;
        }
        if (space != std::string_view::npos) {
            if (space_has_feed) out += ' ';
            else out.append(msg.substr(space, i - space));
            space = std::string_view::npos;
        }
        out += c;
    }
    return out;
}

}  // namespace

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
    out.summary = summary_of(out.message);
    const git_signature* author = git_commit_author(commit);
    out.author_name = author && author->name ? shown(author->name) : std::string();
    out.author_email = author && author->email ? shown(author->email) : std::string();
    return out;
}

}  // namespace lurvik
