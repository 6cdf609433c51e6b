#pragma once
// A TCP relay on 127.0.0.1 in front of a test server, for showing what the client does when the
// network misbehaves: it can stop accepting (new connections then hang in the backlog) and
// freeze the connections relayed so far (they stay open but nothing passes any more, as with a
// peer that vanished behind a network change; connections made later are relayed as usual).
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <list>
#include <mutex>
#include <thread>

namespace tessiva::test {

class TcpProxy {
public:
    explicit TcpProxy(std::uint16_t target) : target_(target) {
        listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a = loopback(0);
        ::bind(listen_fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
        ::listen(listen_fd_, 1);
        socklen_t len = sizeof a;
        ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&a), &len);
        port_ = ntohs(a.sin_port);
        acceptor_ = std::thread([this] { accept_loop(); });
    }
    ~TcpProxy() {
        stop_ = true;
        held_ = false;
        acceptor_.join();
        std::lock_guard lk(m_);
        for (auto& t : pumps_) t.join();
        ::close(listen_fd_);
    }
    TcpProxy(const TcpProxy&) = delete;
    TcpProxy& operator=(const TcpProxy&) = delete;

    std::uint16_t port() const { return port_; }
    // New connections wait in the (tiny) backlog; once it is full, connects hang.
    void stop_accepting() { accepting_ = false; }
    // Nothing passes any more on the connections relayed so far; their sockets stay open.
    void freeze() { frozen_below_ = next_id_.load(); }
    // New connections are accepted but reach the server only once released (a slow connect).
    void hold() { held_ = true; }
    void release() { held_ = false; }
    // How many accepted connections wait for the release.
    int held_count() const { return waiting_; }

private:
    static sockaddr_in loopback(std::uint16_t port) {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(port);
        return a;
    }
    void accept_loop() {
        while (!stop_) {
            if (!accepting_) {
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
                continue;
            }
            pollfd p{listen_fd_, POLLIN, 0};
            if (::poll(&p, 1, 50) <= 0) continue;
            int client = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
            if (client < 0) continue;
            bool hold = held_;
            std::lock_guard lk(m_);
            int id = next_id_++;
            pumps_.emplace_back([this, client, id, hold] { relay(client, id, hold); });
        }
    }
    // Connects `client` to the server (after the release, when held) and pumps both ways.
    void relay(int client, int id, bool hold) {
        if (hold) {
            ++waiting_;
            while (held_ && !stop_) std::this_thread::sleep_for(std::chrono::milliseconds(5));
            --waiting_;
        }
        int server = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a = loopback(target_);
        if (::connect(server, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
            ::close(client);
            ::close(server);
            return;
        }
        pump(client, server, id);
    }
    void pump(int a, int b, int id) {
        char buf[16384];
        while (!stop_) {
            if (id < frozen_below_) {
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
                continue;
            }
            pollfd p[2] = {{a, POLLIN, 0}, {b, POLLIN, 0}};
            if (::poll(p, 2, 50) <= 0) continue;
            bool done = false;
            for (int i = 0; i < 2 && !done; ++i) {
                if (!(p[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
                ssize_t n = ::read(p[i].fd, buf, sizeof buf);
                if (n <= 0) {
                    done = true;
                    break;
                }
                int to = i == 0 ? b : a;
                for (ssize_t off = 0; off < n;) {
                    ssize_t w = ::write(to, buf + off, static_cast<std::size_t>(n - off));
                    if (w <= 0) {
                        done = true;
                        break;
                    }
                    off += w;
                }
            }
            if (done) break;
        }
        ::close(a);
        ::close(b);
    }

    std::uint16_t target_;
    std::uint16_t port_ = 0;
    int listen_fd_ = -1;
    std::atomic<bool> stop_{false}, accepting_{true}, held_{false};
    std::atomic<int> next_id_{0}, frozen_below_{0}, waiting_{0};
    std::thread acceptor_;
    std::mutex m_;
    std::list<std::thread> pumps_;
};

}  // namespace tessiva::test
