#include "git_graph/commit_text.h"

#include <iconv.h>

#include <strings.h>
#include <cctype>
#include <cerrno>

#include "base/text_utf8.h"

namespace lurvik {

namespace {

// git's is_encoding_utf8.
bool names_utf8(const char* encoding) {
    return encoding == nullptr || ::strcasecmp(encoding, "utf-8") == 0 || ::strcasecmp(encoding, "utf8") == 0;
}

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

std::optional<std::string> reencode_to_utf8(std::string_view bytes, const char* encoding) {
    iconv_t cd = ::iconv_open("UTF-8", encoding);
    if (cd == reinterpret_cast<iconv_t>(-1)) return std::nullopt;
    std::string out(bytes.size() * 4 + 16, '\0');
    char* in = const_cast<char*>(bytes.data());
    std::size_t in_left = bytes.size();
    char* to = out.data();
    std::size_t to_left = out.size();
    std::optional<std::string> result;
    for (;;) {
        const std::size_t n = ::iconv(cd, &in, &in_left, &to, &to_left);
        if (n != static_cast<std::size_t>(-1) &&
            ::iconv(cd, nullptr, nullptr, &to, &to_left) != static_cast<std::size_t>(-1)) {
            out.resize(out.size() - to_left);
            result = std::move(out);
            break;
        }
        if (errno != E2BIG) break;
        const std::size_t used = out.size() - to_left;
        out.resize(out.size() * 2);
        to = out.data() + used;
        to_left = out.size() - used;
    }
    ::iconv_close(cd);
    return result;
}

CommitText commit_text(const git_commit* commit) {
    const char* encoding = git_commit_message_encoding(commit);
    const auto shown = [&](const char* bytes) -> std::string {
        if (bytes == nullptr) return {};
        const std::string_view text(bytes);
        if (!names_utf8(encoding))
            if (auto converted = reencode_to_utf8(text, encoding)) return std::move(*converted);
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
