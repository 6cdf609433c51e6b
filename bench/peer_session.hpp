#pragma once
// A peer client (psql, mariadb, sqlite3) kept running on pipes, so that its start and its connect
// stay outside the measurement exactly as ours do: the clock runs from writing a script to its
// standard input until the peer prints the marker that the script ends with. Passwords reach the
// peer through its environment only, never its arguments.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

extern char** environ;

namespace tessiva::bench {

inline constexpr const char* PEER_MARKER = "__tessiva_bench_done__";

struct PeerSession {
    pid_t pid = -1;
    int in = -1;   // the peer's standard input
    int out = -1;  // the peer's standard output
    std::string end_command;  // prints PEER_MARKER, in the peer's own language

    PeerSession() = default;
    PeerSession(const PeerSession&) = delete;
    PeerSession& operator=(const PeerSession&) = delete;
    ~PeerSession() { stop(); }

    void stop() {
        if (in >= 0) ::close(in);
        in = -1;
        if (pid > 0) {
            int st = 0;
            if (::waitpid(pid, &st, 0) < 0) ::kill(pid, SIGKILL);
        }
        pid = -1;
        if (out >= 0) ::close(out);
        out = -1;
    }

    // Starts `argv` with `env_extra` ("NAME=value") added to this process's environment and waits
    // until it answers `warm_up` (a first statement, so the connection is made).
    bool start(const std::vector<std::string>& argv, const std::vector<std::string>& env_extra, std::string end_cmd,
               const std::string& warm_up) {
        end_command = std::move(end_cmd);
        int to_peer[2], from_peer[2];
        if (::pipe2(to_peer, O_CLOEXEC) != 0 || ::pipe2(from_peer, O_CLOEXEC) != 0) return false;
        std::vector<std::string> env;
        for (char** e = environ; *e; ++e) env.emplace_back(*e);
        for (const auto& x : env_extra) env.push_back(x);
        std::vector<char*> envp, args;
        for (auto& s : env) envp.push_back(s.data());
        envp.push_back(nullptr);
        std::vector<std::string> argv_copy = argv;
        for (auto& s : argv_copy) args.push_back(s.data());
        args.push_back(nullptr);
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_adddup2(&fa, to_peer[0], STDIN_FILENO);
        posix_spawn_file_actions_adddup2(&fa, from_peer[1], STDOUT_FILENO);
        int rc = posix_spawnp(&pid, args[0], &fa, nullptr, args.data(), envp.data());
        posix_spawn_file_actions_destroy(&fa);
        ::close(to_peer[0]);
        ::close(from_peer[1]);
        in = to_peer[1];
        out = from_peer[0];
        if (rc != 0) {
            pid = -1;
            std::fprintf(stderr, "cannot start %s\n", argv[0].c_str());
            return false;
        }
        return run(warm_up).has_value();
    }

    // Seconds from sending `script` until the marker comes back; nullopt when the peer ended first.
    // Everything else the peer prints is read and dropped.
    std::optional<double> run(const std::string& script) {
        std::string all = script + "\n" + end_command + "\n";
        auto t = std::chrono::steady_clock::now();
        std::size_t sent = 0;
        std::string tail;
        const std::string marker = PEER_MARKER;
        char buf[1 << 16];
        for (;;) {
            pollfd p[2] = {{out, POLLIN, 0}, {sent < all.size() ? in : -1, POLLOUT, 0}};
            if (::poll(p, 2, -1) < 0) continue;
            if (p[1].revents & POLLOUT) {
                ssize_t n = ::write(in, all.data() + sent, all.size() - sent);
                if (n > 0) sent += static_cast<std::size_t>(n);
            }
            if (p[0].revents & (POLLIN | POLLHUP)) {
                ssize_t n = ::read(out, buf, sizeof buf);
                if (n <= 0) return std::nullopt;
                tail.append(buf, static_cast<std::size_t>(n));
                if (tail.find(marker) != std::string::npos)
                    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count();
                if (tail.size() > marker.size()) tail.erase(0, tail.size() - marker.size());
            }
        }
    }
};

// Each run of `script` in the session; a peer that fails ends the benchmark.
inline double peer_seconds(PeerSession& s, const std::string& script) {
    auto t = s.run(script);
    if (!t) {
        std::fprintf(stderr, "the peer ended early\n");
        std::exit(1);
    }
    return *t;
}

}  // namespace tessiva::bench
