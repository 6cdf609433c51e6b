// tessiva-page-host: the page and the core without the window. Serves the packed page over HTTP on
// 127.0.0.1 and carries the page's commands and the core's events over a WebSocket, so browser tests
// and benchmarks drive the very same handle_invoke as the app.
//
//   TESSIVA_HOST_TOKEN=T tessiva-page-host --port N      (or --token T)
//
// Port 0 picks a free port; the chosen port is printed as "listening on PORT" on standard output.
// Only the caller can reach the command channel: a WebSocket upgrade needs the token, a Host header
// naming the host's own address and, from a browser, the Origin of the page the host serves. The
// token is best passed in the environment: the command line is visible to every local user.
#include <signal.h>
#include <unistd.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <spdlog/spdlog.h>

#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <exception>
#include <iostream>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "app/assets.hpp"
#include "base/hex.hpp"
#include "base/json.hpp"
#include "base/page_call.hpp"
#include "core/common/app_handle.hpp"
#include "core/shell/app_paths.hpp"
#include "core/common/app_state.hpp"
#include "core/shell/dispatch.hpp"
#include "core/common/logging.hpp"

namespace tessiva::page_host {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using asio::awaitable;

constexpr auto use_tuple = asio::as_tuple(asio::use_awaitable);

struct Options {
    unsigned short port = 0;
    std::string token;
};

// The largest request frame: room for the biggest argument the page sends (the rows of an
// export_csv, which the page holds a few pages of) and no more, since frames are parsed on the
// host's one I/O thread.
constexpr std::uint64_t MAX_FRAME_BYTES = std::uint64_t(8) << 20;

// Reads --port N and --token T (also --port=N, --token=T); without --token the token comes from
// TESSIVA_HOST_TOKEN. The token must not be empty.
Result<Options> parse_options(int argc, char** argv) {
    Options o;
    bool have_token = false;
    if (const char* env = std::getenv("TESSIVA_HOST_TOKEN"); env && *env) {
        o.token = env;
        have_token = true;
    }
    for (int i = 1; i < argc; ++i) {
        std::string_view a = argv[i];
        std::string_view name = a, value;
        bool inline_value = false;
        if (auto eq = a.find('='); a.starts_with("--") && eq != std::string_view::npos) {
            name = a.substr(0, eq);
            value = a.substr(eq + 1);
            inline_value = true;
        }
        if (name != "--port" && name != "--token") return fail("unknown option " + std::string(a));
        if (!inline_value) {
            if (i + 1 >= argc) return fail("missing value for " + std::string(name));
            value = argv[++i];
        }
        if (name == "--port") {
            unsigned v = 0;
            auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), v);
            if (ec != std::errc() || end != value.data() + value.size() || v > 65535)
                return fail("invalid port " + std::string(value));
            o.port = static_cast<unsigned short>(v);
        } else {
            o.token = std::string(value);
            have_token = true;
        }
    }
    if (!have_token || o.token.empty()) return fail("a token is required: set TESSIVA_HOST_TOKEN or pass --token");
    return o;
}

// ---- URL helpers ----

// Decodes %XX and '+' of one query component; a malformed escape is kept as it stands.
std::string percent_decode(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '+') {
            out += ' ';
        } else if (s[i] == '%' && i + 2 < s.size() && hex_value(s[i + 1]) >= 0 && hex_value(s[i + 2]) >= 0) {
            out += static_cast<char>(hex_value(s[i + 1]) * 16 + hex_value(s[i + 2]));
            i += 2;
        } else {
            out += s[i];
        }
    }
    return out;
}

// True when `target` is /ws with exactly one token parameter equal to `token`.
bool websocket_target_allowed(std::string_view target, const std::string& token) {
    auto q = target.find('?');
    if (target.substr(0, q) != "/ws" || q == std::string_view::npos) return false;
    std::string_view query = target.substr(q + 1);
    int matches = 0;
    bool other_token = false;
    while (!query.empty()) {
        auto amp = query.find('&');
        std::string_view pair = query.substr(0, amp);
        query = amp == std::string_view::npos ? std::string_view{} : query.substr(amp + 1);
        auto eq = pair.find('=');
        if (percent_decode(pair.substr(0, eq)) != "token") continue;
        std::string value = eq == std::string_view::npos ? std::string() : percent_decode(pair.substr(eq + 1));
        if (value == token) ++matches;
        else other_token = true;
    }
    return matches == 1 && !other_token;
}

// True when an upgrade comes from the host's own address: its Host names 127.0.0.1 and the port
// the host listens on, and its Origin, when it has one (every browser sends it), is the page's
// own, http://127.0.0.1:PORT. A page of any other site (or a rebound DNS name) is refused.
bool websocket_origin_allowed(const http::request<http::string_body>& req, unsigned short port) {
    const std::string own = "127.0.0.1:" + std::to_string(port);
    auto host = req.find(http::field::host);
    if (host == req.end() || std::string_view(host->value().data(), host->value().size()) != own) return false;
    auto origin = req.find(http::field::origin);
    if (origin == req.end()) return true;
    return std::string_view(origin->value().data(), origin->value().size()) == "http://" + own;
}

// ---- WebSocket sessions ----

// One connected page. Every touch of the stream happens on its strand; writes go out one at a time
// from a queue, so answers and events coming from any thread never interleave on the wire.
struct WsSession : std::enable_shared_from_this<WsSession> {
    explicit WsSession(beast::tcp_stream&& stream) : ws(std::move(stream)) {}

    websocket::stream<beast::tcp_stream> ws;
    std::deque<std::string> queue;  // strand only
    bool accepted = false;          // strand only: frames wait in the queue until the handshake is done
    bool writing = false;           // strand only
    bool closed = false;            // strand only

    // Queues one text frame; callable from any thread.
    void send(std::string text) {
        asio::post(ws.get_executor(), [self = shared_from_this(), text = std::move(text)]() mutable {
            if (self->closed) return;
            self->queue.push_back(std::move(text));
            if (self->accepted && !self->writing) self->write_next();
        });
    }

    // Strand only.
    void start_writing() {
        accepted = true;
        if (!queue.empty() && !writing) write_next();
    }

    // Strand only. A frame being written stays until its write ends (the write reads from it).
    void close() {
        closed = true;
        queue.erase(queue.begin() + (writing && !queue.empty() ? 1 : 0), queue.end());
    }

    void write_next() {
        writing = true;
        ws.async_write(asio::buffer(queue.front()), [self = shared_from_this()](beast::error_code ec, std::size_t) {
            self->queue.pop_front();
            self->writing = false;
            if (ec) self->close();
            if (!self->closed && !self->queue.empty()) self->write_next();
        });
    }
};

// The connected pages, for event broadcast from any thread.
struct Clients {
    std::mutex m;
    std::vector<std::weak_ptr<WsSession>> sessions;

    void add(const std::shared_ptr<WsSession>& s) {
        std::lock_guard lk(m);
        sessions.push_back(s);
    }
    void remove(const WsSession* s) {
        std::lock_guard lk(m);
        std::erase_if(sessions, [s](const std::weak_ptr<WsSession>& w) {
            auto p = w.lock();
            return !p || p.get() == s;
        });
    }
    void broadcast(const std::string& text) {
        std::vector<std::shared_ptr<WsSession>> live;
        {
            std::lock_guard lk(m);
            for (auto& w : sessions)
                if (auto p = w.lock()) live.push_back(std::move(p));
        }
        for (auto& s : live) s->send(text);
    }
};

struct Host {
    Options options;
    unsigned short port = 0;  // the port listened on
    AppState state;
    AppHandle app;
    Clients clients;
};

// ---- protocol texts ----

std::string json_string(std::string_view s) { return to_json_text(Json(std::string(s))); }

// The shell operations the page may call; every other "plugin:" name is refused.
Result<std::string> shell_operation(std::string_view cmd) {
    if (cmd == "plugin:dialog|save") {
        const char* path = std::getenv("TESSIVA_HOST_SAVE_PATH");
        return path ? json_string(path) : std::string("null");
    }
    if (cmd == "plugin:event|listen" || cmd == "plugin:event|unlisten") return std::string("null");
    return fail("operation not allowed: " + std::string(cmd));
}

// One request frame: answered on the session, now or when its task ends.
void handle_frame(Host& host, const std::shared_ptr<WsSession>& session, std::string_view text) {
    auto read = read_page_request(text);
    if (auto* bad = std::get_if<BadPageRequest>(&read)) {
        session->send(page_answer_text(bad->id_json, fail(bad->fault == PageRequestFault::not_an_object
                                                              ? "invalid request: expected a JSON object"
                                                              : "invalid request: missing cmd")));
        return;
    }
    auto& request = std::get<PageRequest>(read);
    const std::string id = request.id_json;
    std::string cmd = std::move(request.cmd);
    Json args = std::move(request.args);

    if (cmd.starts_with("plugin:")) {
        session->send(page_answer_text(id, shell_operation(cmd)));
        return;
    }
    bool handled = false;
    try {
        handled = handle_invoke(CommandContext{host.state, host.app}, cmd, std::move(args),
                                [session, id](Result<std::string> r) { session->send(page_answer_text(id, r)); });
    } catch (const std::exception& e) {
        // One bad call must not end the host for every other client.
        session->send(page_answer_text(id, fail(std::string("internal error: ") + e.what())));
        return;
    }
    if (!handled) session->send(page_answer_text(id, fail(command_not_found_text(cmd))));
}

awaitable<void> run_websocket(Host& host, beast::tcp_stream stream, http::request<http::string_body> req) {
    stream.expires_never();
    auto session = std::make_shared<WsSession>(std::move(stream));
    session->ws.set_option(websocket::stream_base::timeout::suggested(beast::role_type::server));
    // Requests such as export_csv carry the rows the page holds; a larger frame closes the channel.
    session->ws.read_message_max(MAX_FRAME_BYTES);
    session->ws.text(true);
    // One frame per message, header and body in one write: fragments written one after another
    // wait for the peer's delayed acknowledgement.
    session->ws.auto_fragment(false);
    // Listed before the handshake answer goes out, so that every event raised after the client has
    // seen its connection accepted reaches it.
    host.clients.add(session);
    auto [ec] = co_await session->ws.async_accept(req, use_tuple);
    if (ec) {
        session->close();
        host.clients.remove(session.get());
        co_return;
    }
    session->start_writing();
    beast::flat_buffer buffer;
    for (;;) {
        auto [rec, n] = co_await session->ws.async_read(buffer, use_tuple);
        if (rec) break;
        if (session->ws.got_text()) {
            auto data = buffer.cdata();
            handle_frame(host, session, std::string_view(static_cast<const char*>(data.data()), data.size()));
        }
        buffer.consume(buffer.size());
    }
    session->close();
    host.clients.remove(session.get());
}

// ---- HTTP ----

http::response<http::string_body> plain_response(const http::request<http::string_body>& req, http::status status,
                                                 std::string body) {
    http::response<http::string_body> res{status, req.version()};
    res.set(http::field::content_type, "text/plain; charset=utf-8");
    res.set(http::field::cache_control, "no-store");
    res.keep_alive(req.keep_alive());
    res.body() = std::move(body);
    res.prepare_payload();
    return res;
}

http::response<http::string_body> asset_response(const http::request<http::string_body>& req) {
    if (req.method() != http::verb::get && req.method() != http::verb::head) {
        auto res = plain_response(req, http::status::method_not_allowed, "method not allowed\n");
        res.set(http::field::allow, "GET, HEAD");
        return res;
    }
    auto asset = find_packed_asset(std::string_view(req.target().data(), req.target().size()));
    if (!asset) return plain_response(req, http::status::not_found, "not found\n");
    http::response<http::string_body> res{http::status::ok, req.version()};
    res.set(http::field::content_type, asset->content_type);
    res.set(http::field::cache_control, "no-store");
    res.keep_alive(req.keep_alive());
    res.body() = std::move(asset->body);
    res.prepare_payload();
    if (req.method() == http::verb::head) res.body().clear();  // Content-Length stays the full size
    return res;
}

awaitable<void> serve_connection(Host& host, tcp::socket socket) {
    beast::tcp_stream stream(std::move(socket));
    beast::flat_buffer buffer;
    for (;;) {
        stream.expires_after(std::chrono::seconds(60));
        http::request_parser<http::string_body> parser;
        parser.body_limit(1 << 20);
        auto [ec, n] = co_await http::async_read(stream, buffer, parser, use_tuple);
        if (ec) co_return;
        http::request<http::string_body> req = parser.release();

        if (websocket::is_upgrade(req)) {
            if (!websocket_target_allowed(std::string_view(req.target().data(), req.target().size()),
                                          host.options.token) ||
                !websocket_origin_allowed(req, host.port)) {
                auto res = plain_response(req, http::status::forbidden, "forbidden\n");
                res.keep_alive(false);
                co_await http::async_write(stream, res, use_tuple);
                stream.socket().shutdown(tcp::socket::shutdown_both, ec);
                co_return;
            }
            co_await run_websocket(host, std::move(stream), std::move(req));
            co_return;
        }

        auto res = asset_response(req);
        bool keep = res.keep_alive();
        auto [wec, wn] = co_await http::async_write(stream, res, use_tuple);
        if (wec || !keep) break;
    }
    beast::error_code ignored;
    stream.socket().shutdown(tcp::socket::shutdown_both, ignored);
}

awaitable<void> accept_loop(Host& host, tcp::acceptor& acceptor) {
    auto& ioc = static_cast<asio::io_context&>(acceptor.get_executor().context());
    for (;;) {
        auto [ec, socket] = co_await acceptor.async_accept(asio::make_strand(ioc), use_tuple);
        if (ec) {
            if (ec == asio::error::operation_aborted || !acceptor.is_open()) co_return;
            continue;
        }
        // Answers are small writes that must leave at once, not wait for the peer's acknowledgement.
        beast::error_code nodelay_ec;
        socket.set_option(tcp::no_delay(true), nodelay_ec);
        auto ex = socket.get_executor();
        asio::co_spawn(ex, serve_connection(host, std::move(socket)), asio::detached);
    }
}

int run(int argc, char** argv) {
    init_logging();
    auto options = parse_options(argc, argv);
    if (!options) {
        std::cerr << "tessiva-page-host: " << options.error()
                  << "\nusage: TESSIVA_HOST_TOKEN=T tessiva-page-host --port N   (or --token T)\n";
        return 2;
    }
    ::signal(SIGPIPE, SIG_IGN);

    Host host;
    host.options = std::move(*options);
    host.app.data_dir = app_data_dir();
    host.app.emit = [&host](const std::string& name, std::string payload) {
        host.clients.broadcast(page_event_text(name, payload));
    };

    asio::io_context ioc(1);
    tcp::acceptor acceptor(ioc);
    beast::error_code ec;
    tcp::endpoint endpoint(asio::ip::address_v4::loopback(), host.options.port);
    acceptor.open(endpoint.protocol(), ec);
    if (!ec) acceptor.set_option(asio::socket_base::reuse_address(true), ec);
    if (!ec) acceptor.bind(endpoint, ec);
    if (!ec) acceptor.listen(asio::socket_base::max_listen_connections, ec);
    if (ec) {
        std::cerr << "tessiva-page-host: cannot listen on 127.0.0.1:" << host.options.port << ": " << ec.message()
                  << "\n";
        return 1;
    }
    host.port = acceptor.local_endpoint().port();
    std::cout << "listening on " << host.port << std::endl;

    asio::signal_set signals(ioc, SIGINT, SIGTERM);
    signals.async_wait([&](beast::error_code, int) {
        beast::error_code ignored;
        acceptor.close(ignored);
        ioc.stop();
    });
    asio::co_spawn(ioc, accept_loop(host, acceptor), asio::detached);
    ioc.run();

    // Commands may still be running on the task runtime (a long query, a blocked database call) and
    // hold answers for sessions of this io_context; end the process here, as closing the app's
    // window does, instead of waiting for them or tearing their state down under them.
    spdlog::default_logger()->flush();
    std::fflush(stdout);
    std::fflush(stderr);
    std::_Exit(0);
}

}  // namespace tessiva::page_host

int main(int argc, char** argv) { return tessiva::page_host::run(argc, argv); }
