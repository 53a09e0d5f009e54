/*
 * Reads the signing configuration into SigningRules and runs the configured program over a
 * commit's payload to obtain a detached signature. signing_rules settles format, program and key;
 * sign_payload then takes the gpg way, over pipes, or the ssh way, through temporary files. Both
 * build their process request in request_of and report failure through refused. sign_payload does
 * not look at the sign flag, and with signing off the program is left empty, so a caller has to
 * test the flag first.
 */
#include "git_ops/commit/commit_signing.h"

#include <fmt/format.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <optional>

#include "base/file_io.h"
#include "base/still_wanted.h"
#include "base/text_utf8.h"
#include "git_ops/repository/config_values.h"
#include "git_ops/repository/git_error.h"
#include "git_ops/repository/git_repo.h"

namespace lurvik {

namespace fs = std::filesystem;

namespace {

constexpr std::chrono::minutes kTimeLimit{5};
// A signature bigger than this is not a signature.
constexpr std::size_t kSignatureLimit = 1u << 20;

// A temporary file git-style, removed with its ".sig" twin when it goes.
class TempFile {
public:
    explicit TempFile(const std::string& name_template) {
        std::error_code ec;
        const fs::path dir = fs::temp_directory_path(ec);
        // mkstemp replaces the six X's in place with a unique ending, so the path must be a
        // writable buffer and is kept only on success. Check made() before using path().
        std::string path = ((ec ? fs::path("/tmp") : dir) / (name_template + "XXXXXX")).string();
        fd_ = ::mkstemp(path.data());
        if (fd_ >= 0) path_ = path;
    }
    // A copy would close the same descriptor and unlink the same files a second time.
    TempFile(const TempFile&) = delete;
    TempFile& operator=(const TempFile&) = delete;
    ~TempFile() {
        if (fd_ < 0) return;
        ::close(fd_);
        ::unlink(path_.c_str());
        ::unlink((path_ + ".sig").c_str());
    }
    bool made() const { return fd_ >= 0; }
    const std::string& path() const { return path_; }

private:
    int fd_ = -1;
    std::string path_;
};

std::string without_cr(std::string text) {
    std::erase(text, '\r');
    return text;
}

// The program's output may hold any bytes, so it is made valid UTF-8 and trimmed first. If nothing
// remains, the message ends without the colon and detail.
DaemonError refused(std::string_view why) {
    const std::string detail(trim_white_space(lossy_utf8(why)));
    return DaemonError::conflict(
        fmt::format("gpg failed to sign the data; the commit was not made{}{}", detail.empty() ? "" : ":\n", detail));
}

// Both ways of signing take their limits from here. The callback lets the runner ask during the
// run whether the result is still wanted.
ProcessRequest request_of(const SigningRules& rules, std::vector<std::string> args, const fs::path& dir) {
    ProcessRequest request;
    request.program = rules.program;
    request.args = std::move(args);
    request.time_limit = kTimeLimit;
    request.working_dir = dir;
    request.output_limit = kSignatureLimit;
    request.still_wanted = [] { return still_wanted(); };
    return request;
}

// gpg and gpgsm: the payload on standard input, the signature on standard output, and the status
// line that says it was made on standard error.
Result<std::string> sign_with_gpg(const SigningRules& rules, const std::string& payload, const fs::path& dir,
                                  ProcessRunner& runner) {
    // The last letter of "-bsau" is the option that takes a value, so the key must be the very
    // next argument.
    auto request = request_of(rules, {"--status-fd=2", "-bsau", rules.key}, dir);
    request.input = payload;
    auto ran = runner.run(request);
    if (!ran) return unexpected(refused(fmt::format("cannot run {}: {}", rules.program, ran.error().message())));
    const std::string& status = ran->stderr_bytes;
    bool created = false;
    // The marker counts only at the start of a line; one in the middle of other text is passed
    // over and the search goes on one byte further.
    for (std::size_t at = status.find("[GNUPG:] SIG_CREATED "); at != std::string::npos && !created;
         at = status.find("[GNUPG:] SIG_CREATED ", at + 1))
        created = at == 0 || status[at - 1] == '\n';
    // Output beyond the limit would leave a cut signature, so it is refused even when the program
    // reports success.
    if (!ran->succeeded() || !created || ran->stdout_left_out != 0) return unexpected(refused(status));
    // git would commit unsigned here; a commit asked to be signed is never made without one.
    if (ran->stdout_bytes.empty()) return unexpected(refused("the signing program gave no signature"));
    return without_cr(ran->stdout_bytes);
}

// ssh-keygen: the payload and a literal key in temporary files, the signature beside the payload.
Result<std::string> sign_with_ssh(const SigningRules& rules, const std::string& payload, const fs::path& dir,
                                  ProcessRunner& runner) {
    if (rules.key.empty()) return unexpected(refused("user.signingKey needs to be set for ssh signing"));
    // Declared outside the branch that fills it so that the key file lives until the program has
    // run; its destructor deletes the file.
    std::optional<TempFile> key_file;
    std::string key_path = rules.key;
    std::string_view literal = rules.key;
    const bool is_literal = literal.starts_with("key::") || literal.starts_with("ssh-");
    // "key::ssh-ed25519 AAAA" is written to the file as "ssh-ed25519 AAAA", while a key that
    // already starts with "ssh-" is written whole.
    if (literal.starts_with("key::")) literal.remove_prefix(5);
    if (is_literal) {
        key_file.emplace(".git_signing_key_tmp");
        if (!key_file->made()) return unexpected(refused("could not create temporary file"));
        if (auto put = write_whole_file(key_file->path(), std::string(literal)); !put)
            return unexpected(refused(put.error().message()));
        key_path = key_file->path();
    }
    TempFile buffer(".git_signing_buffer_tmp");
    if (!buffer.made()) return unexpected(refused("could not create temporary file"));
    if (auto put = write_whole_file(buffer.path(), payload); !put) return unexpected(refused(put.error().message()));
    std::vector<std::string> args{"-Y", "sign", "-n", "git", "-f", key_path};
    args.push_back(buffer.path());
    auto ran = runner.run(request_of(rules, std::move(args), dir));
    if (!ran) return unexpected(refused(fmt::format("cannot run {}: {}", rules.program, ran.error().message())));
    if (!ran->succeeded()) return unexpected(refused(ran->stderr_bytes));
    // ssh-keygen puts the signature in a file named after its input plus ".sig". The destructor of
    // `buffer` removes both, so it must be read before returning.
    auto signature = read_whole_file(buffer.path() + ".sig", kSignatureLimit);
    if (!signature)
        return unexpected(refused(fmt::format("failed reading ssh signing data buffer from '{}.sig'", buffer.path())));
    if (signature->empty()) return unexpected(refused("the signing program gave no signature"));
    return without_cr(std::move(*signature));
}

}  // namespace

Result<SigningRules> signing_rules(git_config* config, const git_signature& committer) {
    SigningRules rules;
    rules.sign = config_bool(config, "commit.gpgsign").value_or(false);
    // Returning here means a bad gpg.format is refused only when signing is on.
    if (!rules.sign) return rules;
    if (auto format = config_string(config, "gpg.format")) {
        if (*format == "openpgp") rules.format = SigningRules::Format::OpenPgp;
        else if (*format == "x509") rules.format = SigningRules::Format::X509;
        else if (*format == "ssh") rules.format = SigningRules::Format::Ssh;
        else return unexpected(DaemonError::bad_request(fmt::format("invalid value for 'gpg.format': '{}'", *format)));
    }
    // Each format's program; of gpg.program and gpg.openpgp.program the one set last counts.
    struct Found {
        std::string openpgp = "gpg", x509 = "gpgsm", ssh = "ssh-keygen";
    } found;
    // Each matching entry overwrites its slot, so the last one visited stays. gpg.program and
    // gpg.openpgp.program share a slot, and a format with no entry keeps its default.
    git_config_foreach_match(
        config, "^gpg\\.(openpgp\\.|x509\\.|ssh\\.)?program$",
        [](const git_config_entry* entry, void* payload) {
            auto& f = *static_cast<Found*>(payload);
            const std::string_view name = entry->name;
            (name == "gpg.x509.program" ? f.x509 : name == "gpg.ssh.program" ? f.ssh : f.openpgp) = entry->value;
            return 0;
        },
        &found);
    git_error_clear();
    rules.program = rules.format == SigningRules::Format::X509  ? found.x509
                    : rules.format == SigningRules::Format::Ssh ? found.ssh
                                                                : found.openpgp;
    // Without a configured key, ssh leaves rules.key empty and sign_with_ssh refuses it; the other
    // formats name the committer instead.
    if (auto key = config_string(config, "user.signingkey")) {
        rules.key = *key;
        // A key file is named as a path ("~/" is the home folder); a literal key is not.
        GitBuf path;
        const bool literal = rules.key.starts_with("key::") || rules.key.starts_with("ssh-");
        if (rules.format == SigningRules::Format::Ssh && !literal &&
            git_config_get_path(&path.buf, config, "user.signingkey") == 0)
            rules.key.assign(path.buf.ptr, path.buf.size);
        git_error_clear();
    } else if (rules.format != SigningRules::Format::Ssh)
        rules.key = fmt::format("{} <{}>", committer.name, committer.email);
    return rules;
}

Result<std::string> sign_payload(const SigningRules& rules, const std::string& payload, const fs::path& dir,
                                 ProcessRunner& runner) {
    // X.509 takes the gpg way too; only the program and key differ.
    if (rules.format == SigningRules::Format::Ssh) return sign_with_ssh(rules, payload, dir, runner);
    return sign_with_gpg(rules, payload, dir, runner);
}

}  // namespace lurvik
