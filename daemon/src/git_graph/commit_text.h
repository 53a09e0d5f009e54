#pragma once
// A commit's message and author as `git log` shows them: re-encoded to UTF-8 from the encoding
// its `encoding` header declares (i18n.commitEncoding when it was made), as git re-encodes for
// its log output (i18n.logOutputEncoding, UTF-8 by default; the page reads nothing else).

#include <git2.h>

#include <string>

namespace lurvik {

struct CommitText {
    std::string message;
    std::string summary;  // git_commit_summary: the first paragraph on one line
    std::string author_name;
    std::string author_email;
};

// Where the declared encoding is unknown or the bytes are not in it, git shows them unconverted:
// here, bytes that are not UTF-8 become U+FFFD.
CommitText commit_text(const git_commit* commit);

}  // namespace lurvik
