#pragma once
// The user's path for benchmarks: a tessiva-page-host child process and one WebSocket client
// speaking its protocol, as the page does ({"id","cmd","args"} requests, answers by id, events
// skipped). Connections are saved and connected through the host's own commands.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "base/json.hpp"
#include "base/result.hpp"
#include "base/uuid.hpp"

extern char** environ;

namespace tessiva::bench {

inline std::string page_host_binary() {
    if (const char* p = std::getenv("TESSIVA_PAGE_HOST"); p && *p) return p;
#ifdef TESSIVA_PAGE_HOST_PATH
    return TESSIVA_PAGE_HOST_PATH;
#else
    return "tessiva-page-host";
#endif
}

struct PageHost {
    pid_t pid = -1;
    unsigned short port = 0;
    std::filesystem::path data_home;
    std::string token;  // fresh for every start, handed over in the environment

    PageHost() = default;
    PageHost(const PageHost&) = delete;
    PageHost& operator=(const PageHost&) = delete;
    ~PageHost() { stop(); }

    // Starts the host with a fresh data directory; its log lines go to /dev/null.
    bool start() {
        std::string tmpl = (std::filesystem::temp_directory_path() / "tessiva-bench-host-XXXXXX").string();
        if (!::mkdtemp(tmpl.data())) return false;
        data_home = tmpl;
        auto fresh = new_uuid_v4();
        if (!fresh) return false;
        token = *fresh;
        std::vector<std::string> env;
        for (char** e = environ; *e; ++e) {
            std::string_view v = *e;
            if (!v.starts_with("XDG_DATA_HOME=") && !v.starts_with("TESSIVA_HOST_TOKEN=")) env.emplace_back(v);
        }
        env.push_back("XDG_DATA_HOME=" + data_home.string());
        env.push_back("TESSIVA_HOST_TOKEN=" + token);
        std::vector<char*> envp;
        for (auto& s : env) envp.push_back(s.data());
        envp.push_back(nullptr);
        std::string bin = page_host_binary();
        std::vector<std::string> args = {bin, "--port", "0"};
        std::vector<char*> argv;
        for (auto& s : args) argv.push_back(s.data());
        argv.push_back(nullptr);
        int out[2];
        if (::pipe(out) != 0) return false;
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_adddup2(&fa, out[1], STDOUT_FILENO);
        posix_spawn_file_actions_addopen(&fa, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addclose(&fa, out[0]);
        int rc = posix_spawn(&pid, bin.c_str(), &fa, nullptr, argv.data(), envp.data());
        posix_spawn_file_actions_destroy(&fa);
        ::close(out[1]);
        if (rc != 0) {
            ::close(out[0]);
            pid = -1;
            std::fprintf(stderr, "cannot start %s\n", bin.c_str());
            return false;
        }
        std::string line;
        char c;
        while (line.find('\n') == std::string::npos && ::read(out[0], &c, 1) == 1) line += c;
        ::close(out[0]);
        const std::string prefix = "listening on ";
        if (!line.starts_with(prefix)) return false;
        port = static_cast<unsigned short>(std::stoi(line.substr(prefix.size())));
        return true;
    }

    void stop() {
        if (pid > 0) {
            ::kill(pid, SIGTERM);
            ::waitpid(pid, nullptr, 0);
        }
        pid = -1;
        std::error_code ec;
        if (!data_home.empty()) std::filesystem::remove_all(data_home, ec);
        data_home.clear();
    }

    // The host's peak resident set so far (VmHWM), in kB.
    long peak_rss_kb() const {
        std::ifstream f("/proc/" + std::to_string(pid) + "/status");
        std::string key;
        while (f >> key) {
            if (key == "VmHWM:") {
                long kb = 0;
                f >> kb;
                return kb;
            }
            std::getline(f, key);
        }
        return -1;
    }
};

struct HostClient {
    boost::asio::io_context ioc;
    boost::beast::websocket::stream<boost::asio::ip::tcp::socket> ws{ioc};
    long long next_id = 1;

    bool open(const PageHost& host) {
        namespace asio = boost::asio;
        boost::beast::error_code ec;
        asio::ip::tcp::endpoint ep(asio::ip::address_v4::loopback(), host.port);
        ws.next_layer().connect(ep, ec);
        if (ec) return false;
        // As a browser does for its WebSocket connections.
        ws.next_layer().set_option(asio::ip::tcp::no_delay(true), ec);
        ws.read_message_max(std::uint64_t(1) << 32);
        ws.handshake("127.0.0.1:" + std::to_string(host.port), "/ws?token=" + host.token, ec);
        if (ec) return false;
        ws.text(true);
        return true;
    }

    // Sends one command and waits for its answer: the value's JSON text, or the error text.
    Result<std::string> call(const std::string& cmd, const Json& args) {
        long long id = next_id++;
        std::string req = "{\"id\":" + std::to_string(id) + ",\"cmd\":" + Json(cmd).dump() + ",\"args\":" + args.dump() + "}";
        boost::beast::error_code ec;
        ws.write(boost::asio::buffer(req), ec);
        if (ec) return fail("write: " + ec.message());
        const std::string ok = "{\"id\":" + std::to_string(id) + ",\"ok\":true,\"value\":";
        const std::string bad = "{\"id\":" + std::to_string(id) + ",\"ok\":false,\"error\":";
        for (;;) {
            boost::beast::flat_buffer buf;
            ws.read(buf, ec);
            if (ec) return fail("read: " + ec.message());
            std::string_view text(static_cast<const char*>(buf.cdata().data()), buf.cdata().size());
            if (text.starts_with(ok)) return std::string(text.substr(ok.size(), text.size() - ok.size() - 1));
            if (text.starts_with(bad)) return fail(Json::parse(text.substr(bad.size(), text.size() - bad.size() - 1)).get<std::string>());
            // an event or another request's answer: not ours
        }
    }

    // Sends every request of `batch` at once, as a script hands a shell all its statements, then
    // reads until each has its answer; the first error text, if any.
    Result<void> call_all(const std::string& cmd, const std::vector<Json>& batch) {
        boost::beast::error_code ec;
        const long long first = next_id;
        for (const Json& args : batch) {
            std::string req = "{\"id\":" + std::to_string(next_id++) + ",\"cmd\":" + Json(cmd).dump() +
                              ",\"args\":" + args.dump() + "}";
            ws.write(boost::asio::buffer(req), ec);
            if (ec) return fail("write: " + ec.message());
        }
        std::size_t answered = 0;
        while (answered < batch.size()) {
            boost::beast::flat_buffer buf;
            ws.read(buf, ec);
            if (ec) return fail("read: " + ec.message());
            Json a = Json::parse(std::string_view(static_cast<const char*>(buf.cdata().data()), buf.cdata().size()));
            auto id = a.find("id");
            if (id == a.end() || !id->is_number_integer() || id->get<long long>() < first) continue;  // an event
            if (!a.value("ok", false)) return fail(a.value("error", std::string("failed")));
            ++answered;
        }
        return {};
    }

    // Saves `payload` (with its own "id") and connects it; false with a message on failure.
    bool connect_saved(const Json& payload) {
        auto saved = call("save_connection", Json{{"payload", payload}});
        if (!saved) {
            std::fprintf(stderr, "save_connection: %s\n", saved.error().c_str());
            return false;
        }
        auto connected = call("connect", Json{{"connectionId", payload["id"]}});
        if (!connected) std::fprintf(stderr, "connect: %s\n", connected.error().c_str());
        return connected.ok();
    }
};

}  // namespace tessiva::bench
