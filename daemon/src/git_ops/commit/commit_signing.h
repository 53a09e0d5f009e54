#pragma once
// Signing a commit as `git commit` does when commit.gpgsign is set: the configured program of
// gpg.format (gpg.program, gpg.x509.program, gpg.ssh.program) with git's arguments, the key of
// user.signingKey (for OpenPGP and X.509 the committer when none), and git's refusal when it fails.

#include <git2.h>

#include <filesystem>
#include <string>

#include "error/error.h"
#include "os/process_runner.h"

namespace lurvik {

struct SigningRules {
    enum class Format { OpenPgp, X509, Ssh };
    bool sign = false;  // commit.gpgsign
    Format format = Format::OpenPgp;
    std::string program;
    std::string key;  // user.signingKey as configured, or the committer's "name <email>"
};

// The signing rules of `config` for a commit by `committer`; a value git refuses is refused.
Result<SigningRules> signing_rules(git_config* config, const git_signature& committer);

// The signature of the commit object `payload`, made by the rules' program started in `dir`
// through `runner`; git's reason when it fails. `still_wanted` ends the program early.
Result<std::string> sign_payload(const SigningRules& rules, const std::string& payload,
                                 const std::filesystem::path& dir, ProcessRunner& runner);

}  // namespace lurvik
