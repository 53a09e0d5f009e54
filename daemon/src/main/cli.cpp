/*
 * Turns the process arguments into a Cli, or into the text and exit status to end with. One table,
 * kOptions, drives both the help text and the recognition of options; parse_cli looks each
 * argument up there, takes a value if the row names one, and stores the result through a switch on
 * Opt. Nothing is printed here and no files are touched: the caller prints the outcome and exits
 * when its cli is empty.
 */
#include "main/cli.h"

#include <array>
#include <charconv>
#include <string_view>

namespace lurvik {

namespace {

constexpr std::string_view kAbout = "Lurvik v2 headless workspace & git daemon";

// Links a row of kOptions to the assignment in parse_cli. A new option needs an entry here, a row,
// a larger array size and a case in the switch for flags or the one for values; without the case
// it would be accepted and ignored.
enum class Opt {
    Bind,
    Port,
    DataDir,
    StaticDir,
    NoAuth,
    Mcp,
    NetworkMode,
    TailscaleOnly,
    PairingInfo,
    EnableTailscale,
    LocalOnly
};

struct OptionSpec {
    std::string_view name;
    std::string_view value_name;  // empty for a flag
    Opt opt;
    std::string_view help;
};

// The help lists the rows in this order. The port default in the text repeats the one in Cli, so
// the two must change together.
constexpr std::array<OptionSpec, 11> kOptions{{
    {"--bind", "BIND", Opt::Bind, "Listen address (chosen by the network mode when absent)"},
    {"--port", "PORT", Opt::Port, "Listen port [default: 7420]"},
    {"--data-dir", "DATA_DIR", Opt::DataDir, "Data directory [default: ~/.lurvik-v2]"},
    {"--static-dir", "STATIC_DIR", Opt::StaticDir, "Folder of the browser front end"},
    {"--no-auth", "", Opt::NoAuth, "Serve without an access token"},
    {"--mcp", "", Opt::Mcp, "Run as a Model Context Protocol server on standard input and output"},
    {"--network-mode", "NETWORK_MODE", Opt::NetworkMode, "Network-access mode: local, tailscale or lan"},
    {"--tailscale-only", "", Opt::TailscaleOnly, "Serve in tailscale mode for this run"},
    {"--pairing-info", "", Opt::PairingInfo, "Print the pairing summary and exit"},
    {"--enable-tailscale", "", Opt::EnableTailscale,
     "Store tailscale mode, restart the background daemon in it, print the pairing summary"},
    {"--local-only", "", Opt::LocalOnly,
     "Store local mode, restart the background daemon in it, print the pairing summary"},
}};

std::string program_name(const std::vector<std::string>& args) {
    if (args.empty()) return "lurvik-daemon";
    std::string_view p = args[0];
    auto slash = p.rfind('/');
    return std::string(slash == std::string_view::npos ? p : p.substr(slash + 1));
}

std::string usage(const std::string& prog) { return "Usage: " + prog + " [OPTIONS]\n"; }

std::string help(const std::string& prog) {
    std::string out(kAbout);
    out += "\n\n" + usage(prog) + "\nOptions:\n";
    for (const auto& o : kOptions) {
        std::string left = "      " + std::string(o.name);
        if (!o.value_name.empty()) left += " <" + std::string(o.value_name) + ">";
        // Descriptions start at column 34. "--bind <BIND>" with its indent is 19 characters and
        // gets 15 spaces; "--network-mode <NETWORK_MODE>" comes to 35, so it gets two spaces and
        // its text starts further right.
        if (left.size() < 34) left.append(34 - left.size(), ' ');
        else left += "  ";
        out += left + std::string(o.help) + "\n";
    }
    // Help has no row in kOptions, because parse_cli answers it before searching the table.
    out += "  -h, --help                      Print help\n";
    return out;
}

// Leaves cli empty, which tells the caller to print the output and exit.
CliOutcome error(const std::string& prog, const std::string& message) {
    CliOutcome r;
    r.exit_status = 2;
    r.to_stderr = true;
    r.output = "error: " + message + "\n\n" + usage(prog) + "\nFor more information, try '--help'.\n";
    return r;
}

}  // namespace

// Works from left to right and returns at the first error or help request: "--help --unknown"
// prints the help, "--unknown --help" is an error. An option given twice keeps its last value.
CliOutcome parse_cli(const std::vector<std::string>& args) {
    const std::string prog = program_name(args);
    Cli cli;
    for (std::size_t i = 1; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (arg == "--help" || arg == "-h") {
            CliOutcome r;
            r.output = help(prog);
            return r;
        }
        // Catches plain words, short forms such as "-p" and the empty string. A lone "--" is
        // tolerated as the last argument; otherwise the argument after it is the one reported.
        if (arg.rfind("--", 0) != 0 || arg == "--") {
            if (arg == "--" && i + 1 < args.size())
                return error(prog, "unexpected argument '" + args[i + 1] + "' found");
            if (arg == "--") continue;
            return error(prog, "unexpected argument '" + arg + "' found");
        }
        std::string_view name = arg;
        std::optional<std::string> inline_value;
        // Splits at the first '=', so "--data-dir=/a=b" gives the value "/a=b". "--port=" gives a
        // value that is present but empty, which differs from none.
        if (auto eq = arg.find('='); eq != std::string::npos) {
            name = std::string_view(arg).substr(0, eq);
            inline_value = arg.substr(eq + 1);
        }
        const OptionSpec* spec = nullptr;
        for (const auto& o : kOptions)
            if (o.name == name) spec = &o;
        if (!spec) return error(prog, "unexpected argument '" + std::string(name) + "' found");

        if (spec->value_name.empty()) {
            // Tests presence, not content, so "--no-auth=" is refused too.
            if (inline_value)
                return error(prog, "unexpected value '" + *inline_value + "' for '" + std::string(spec->name) +
                                       "' found; no more were expected");
            switch (spec->opt) {
                case Opt::NoAuth: cli.no_auth = true; break;
                case Opt::Mcp: cli.mcp = true; break;
                case Opt::TailscaleOnly: cli.tailscale_only = true; break;
                case Opt::PairingInfo: cli.pairing_info = true; break;
                case Opt::EnableTailscale: cli.enable_tailscale = true; break;
                case Opt::LocalOnly: cli.local_only = true; break;
                default: break;
            }
            continue;
        }

        std::string value;
        if (inline_value) {
            value = *inline_value;
        } else {
            // Only a leading "--" counts as a missing value: "--port -1" takes "-1" and fails
            // later as a number. A value that does begin with "--" can be given in the '=' form.
            if (i + 1 >= args.size() || args[i + 1].rfind("--", 0) == 0)
                return error(prog, "a value is required for '" + std::string(spec->name) + " <" +
                                       std::string(spec->value_name) + ">' but none was supplied");
            value = args[++i];
        }
        switch (spec->opt) {
            case Opt::Bind: cli.bind = value; break;
            case Opt::DataDir: cli.data_dir = value; break;
            case Opt::StaticDir: cli.static_dir = value; break;
            // Kept as typed; decide_network_mode parses it later.
            case Opt::NetworkMode: cli.network_mode = value; break;
            case Opt::Port: {
                std::uint16_t port = 0;
                auto r = std::from_chars(value.data(), value.data() + value.size(), port);
                // All three outcomes matter: 65536 overflows and sets ec, "-1" sets it because an
                // unsigned type takes no sign, and "12a" parses as 12 but leaves ptr at the 'a'.
                if (value.empty() || r.ec != std::errc{} || r.ptr != value.data() + value.size())
                    return error(prog, "invalid value '" + value +
                                           "' for '--port <PORT>': expected a whole number from 0 to 65535");
                cli.port = port;
                break;
            }
            default: break;
        }
    }
    CliOutcome r;
    r.cli = cli;
    return r;
}

}  // namespace lurvik
