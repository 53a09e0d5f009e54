// A stand-in lurvik-daemon for the supervision tests. Tests copy it into a folder of
// their own under the name lurvik-daemon and steer it with files beside it:
//   data-dir     the folder to write auth.token and daemon.json into (neither without it)
//   version      the version to report (default 0.5.1)
//   silent       present: never listen
//   ignore-term  present: survive SIGTERM
//   exit-status  end at once with this status (a negative one: killed by that signal)
// It writes its pid to pid and its arguments, one per line, to started-args and then answers every
// connection on 127.0.0.1:<--port> with a health record until it is stopped.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

namespace fs = std::filesystem;

static std::string read_file(const fs::path& p) {
    std::ifstream in(p);
    std::stringstream ss;
    ss << in.rdbuf();
    std::string s = ss.str();
    while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) s.pop_back();
    return s;
}

int main(int argc, char** argv) {
    fs::path dir = fs::canonical("/proc/self/exe").parent_path();
    std::string port = "7420", mode;
    std::ofstream(dir / "pid") << ::getpid() << "\n";
    {
        std::ofstream out(dir / "started-args.tmp");
        for (int i = 1; i < argc; ++i) {
            out << argv[i] << "\n";
            std::string a = argv[i];
            if (a == "--port" && i + 1 < argc) port = argv[i + 1];
            if (a == "--network-mode" && i + 1 < argc) mode = argv[i + 1];
        }
    }
    fs::rename(dir / "started-args.tmp", dir / "started-args");
    if (fs::exists(dir / "exit-status")) {
        int status = std::stoi(read_file(dir / "exit-status"));
        if (status < 0) ::kill(::getpid(), -status);
        return status;
    }
    if (fs::exists(dir / "ignore-term")) ::signal(SIGTERM, SIG_IGN);
    if (fs::exists(dir / "silent")) {
        for (;;) ::pause();
    }
    std::string version = fs::exists(dir / "version") ? read_file(dir / "version") : "0.5.1";

    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(std::stoi(port)));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 16) != 0) return 3;
    // The token appears only once the daemon listens, as with the real one.
    if (fs::exists(dir / "data-dir")) {
        fs::path data = read_file(dir / "data-dir");
        fs::create_directories(data);
        std::ofstream(data / "daemon.json.tmp")
            << R"({"pid":)" << ::getpid() << R"(,"bind":"127.0.0.1","port":)" << port << "}\n";
        fs::rename(data / "daemon.json.tmp", data / "daemon.json");
        std::ofstream(data / "auth.token") << "stub-token-0123456789abcdefghijklmnop\n";
    }
    for (;;) {
        int c = ::accept(fd, nullptr, nullptr);
        if (c < 0) continue;
        char buf[1024];
        (void)::recv(c, buf, sizeof buf, 0);
        std::string body = R"({"status":"ok","version":")" + version + R"(","pid":)" + std::to_string(::getpid()) +
                           R"(,"hostname":"stub","network_mode":")" + mode + R"("})";
        std::string reply =
            "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
            "\r\n\r\n" + body;
        (void)::send(c, reply.data(), reply.size(), MSG_NOSIGNAL);
        ::close(c);
    }
}
