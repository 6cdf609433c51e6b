// The page host as browser tests and benchmarks see it: a child process on a free port, the page
// over HTTP and the command channel over a WebSocket. Needs no database server.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

#include <chrono>
#include <cstdio>
#include <fcntl.h>
#include <fstream>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "base/json.hpp"
#include "base/uuid.hpp"
#include "core/shell/app_paths.hpp"
#include "platform/credentials/credentials.hpp"
#include "tests/integration/test_env.hpp"

// Starts a real host process, reads the port from its first output line and talks to it over plain
// HTTP and WebSocket, comparing its answers with the exact JSON text expected. start_host and
// stop_host bracket a process's life, while drive turns each asynchronous network step into a
// blocking one with a time limit, on which WsClient and http_get are built. The fixture tests
// share one host, and so its log, whereas the later tests start their own hosts to check shutdown,
// a data directory shared by two instances, and the contents of process memory.
extern char** environ;

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
namespace fs = std::filesystem;
using tcp = asio::ip::tcp;
using tessiva::Json;
using tessiva::OrderedJson;

// Bounds the wait for the host's first line and, separately, each operation passed to drive. A
// test with many steps can therefore take longer than this in total before it fails.
constexpr auto kTimeout = std::chrono::seconds(15);

// A fresh token for every run, as the callers of the host make one.
std::string fresh_token() {
    auto t = tessiva::new_uuid_v4();
    return t ? *t : std::string();
}
// Made once when the test program starts and used for every host and client in it, so a client can
// reach whichever host the test started without being told a token.
const std::string kToken = fresh_token();

// Every byte of `s` as %XX.
std::string percent_encode_all(const std::string& s) {
    // The loop variable must be unsigned char: a byte above 0x7F in a signed char would be
    // negative and index before the digit table. For example '-' is 0x2D, so H[2] and H[13] give
    // "%2D". Letters and digits are encoded too, although a URL does not need it, so that no
    // character of the token travels literally.
    static constexpr char H[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : s) {
        out += '%';
        out += H[c >> 4];
        out += H[c & 15];
    }
    return out;
}

// The environment variable wins over the path set at build time, and an empty variable counts as
// unset. The bare name is the last resort; posix_spawn does not search PATH, so it is taken
// relative to the working directory.
std::string host_binary() {
    if (const char* p = std::getenv("TESSIVA_PAGE_HOST"); p && *p) return p;
#ifdef TESSIVA_PAGE_HOST_PATH
    return TESSIVA_PAGE_HOST_PATH;
#else
    return "tessiva-page-host";
#endif
}

// Filled by start_host and used up by stop_host. A positive pid means a child that still has to be
// stopped and reaped; -1 means there is none, though a data directory may still be left to remove.
struct HostProcess {
    pid_t pid = -1;
    unsigned short port = 0;
    fs::path data_home;
    bool own_data_home = true;  // removed by stop_host
};

// How the host gets its token.
enum class TokenBy { environment, option };

// With the defaults the host gets no save path, takes its token from the environment and works in
// a fresh data directory. Giving data_home also hands the duty of removing that directory to the
// caller.
struct HostStart {
    std::optional<std::string> save_path;
    TokenBy token_by = TokenBy::environment;
    std::optional<fs::path> data_home;  // shared with another host; none: a fresh one
};

// Starts the host and waits for its "listening on PORT" line. Empty `pid` on failure, with the
// reason in `error`.
HostProcess start_host(const HostStart& start, std::string& error) {
    HostProcess h;
    if (start.data_home) {
        h.data_home = *start.data_home;
        h.own_data_home = false;
    } else {
        // mkdtemp replaces the X characters in place, so it needs the string's own writable
        // buffer, and tmpl holds the real directory name afterwards.
        std::string tmpl = (fs::temp_directory_path() / "tessiva-page-host-XXXXXX").string();
        if (!mkdtemp(tmpl.data())) {
            error = "mkdtemp failed";
            return h;
        }
        h.data_home = tmpl;
    }

    // The child gets a copy of this process's environment without the three variables the tests
    // control. Dropping inherited values first means that an absent save path or token really is
    // absent in the host, and that no name occurs twice with different values.
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
        std::string_view v = *e;
        if (v.starts_with("XDG_DATA_HOME=") || v.starts_with("TESSIVA_HOST_SAVE_PATH=") ||
            v.starts_with("TESSIVA_HOST_TOKEN="))
            continue;
        env.emplace_back(v);
    }
    env.push_back("XDG_DATA_HOME=" + h.data_home.string());
    if (start.save_path) env.push_back("TESSIVA_HOST_SAVE_PATH=" + *start.save_path);
    if (start.token_by == TokenBy::environment) env.push_back("TESSIVA_HOST_TOKEN=" + kToken);
    // These pointers refer to the buffers of the strings in env, so env must be complete before
    // this point and outlive the spawn call. posix_spawn finds the end of the list by its null
    // pointer. The same holds for args and argv below.
    std::vector<char*> envp;
    for (auto& s : env) envp.push_back(s.data());
    envp.push_back(nullptr);

    std::string bin = host_binary();
    // Port 0 lets the system choose a free port, so hosts can run side by side without agreeing on
    // numbers. The chosen port is known only from the line the host prints.
    std::vector<std::string> args = {bin, "--port", "0"};
    if (start.token_by == TokenBy::option) {
        args.push_back("--token");
        args.push_back(kToken);
    }
    std::vector<char*> argv;
    for (auto& s : args) argv.push_back(s.data());
    argv.push_back(nullptr);

    int out[2];
    if (pipe(out) != 0) {
        error = "pipe failed";
        return h;
    }
    // In the child, standard output becomes the writing end of the pipe, after which both original
    // descriptors are closed so that only standard output still refers to it.
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&fa, out[0]);
    posix_spawn_file_actions_addclose(&fa, out[1]);
    int rc = posix_spawn(&h.pid, bin.c_str(), &fa, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&fa);
    // The parent has to give up its own writing end. Otherwise a host that dies before printing
    // would never produce end-of-file on the pipe, and the loop below would wait out the whole
    // time limit.
    close(out[1]);
    if (rc != 0) {
        close(out[0]);
        h.pid = -1;
        error = "cannot start " + bin;
        return h;
    }

    std::string line;
    auto deadline = std::chrono::steady_clock::now() + kTimeout;
    // A pipe may deliver the line in several pieces, so reading goes on until a newline has
    // arrived. Time-out, end-of-file and a read error all just leave the loop; the check of the
    // line afterwards turns them into one failure that shows what was received.
    while (line.find('\n') == std::string::npos) {
        // Recomputed on every pass, so all pieces of the line share one limit. If 4 seconds have
        // gone by when the first piece arrives, poll waits at most 11 more for the next.
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        pollfd p{out[0], POLLIN, 0};
        if (left.count() <= 0 || poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
        char buf[256];
        ssize_t n = read(out[0], buf, sizeof buf);
        if (n <= 0) break;
        line.append(buf, static_cast<std::size_t>(n));
    }
    close(out[0]);
    const std::string prefix = "listening on ";
    // The newline is required as well as the prefix, because a line cut off in the middle of the
    // number would parse as a wrong port.
    if (!line.starts_with(prefix) || line.find('\n') == std::string::npos) {
        error = "unexpected first line from the host: \"" + line + "\"";
        // A child that started but did not report properly is killed and reaped here, since the
        // caller sees only pid -1 and could no longer end it.
        kill(h.pid, SIGKILL);
        waitpid(h.pid, nullptr, 0);
        h.pid = -1;
        return h;
    }
    // stoi stops at the first character that is no digit, so "listening on 40123\n" gives 40123
    // although the newline is still in the text.
    h.port = static_cast<unsigned short>(std::stoi(line.substr(prefix.size())));
    return h;
}

// Sends SIGTERM and waits; answers the wait status, or -1 when the host did not end in time.
int stop_host(HostProcess& h) {
    int status = -1;
    // Without a running child this part is skipped and the answer stays -1, but the directory
    // below is still removed. That lets the fixture call this function even after a failed start.
    if (h.pid > 0) {
        kill(h.pid, SIGTERM);
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        int st = 0;
        // WNOHANG answers 0 while the child is still running, so the loop looks again every 10 ms
        // for up to 5 seconds. After that the host is killed and waited for without a limit, and
        // st is set to -1 so that the forced end cannot be taken for an exit status.
        while (waitpid(h.pid, &st, WNOHANG) == 0) {
            if (std::chrono::steady_clock::now() > deadline) {
                kill(h.pid, SIGKILL);
                waitpid(h.pid, &st, 0);
                st = -1;
                break;
            }
            usleep(10'000);
        }
        status = st;
        // Marks the child as reaped. The system may give the number to another process later, so
        // it must not be signalled again.
        h.pid = -1;
    }
    std::error_code ec;
    // A directory shared between hosts is left in place, as another instance may still use it.
    // Removal errors go into ec and do not fail the test.
    if (!h.data_home.empty() && h.own_data_home) fs::remove_all(h.data_home, ec);
    return status;
}

// Runs one asynchronous operation on `ioc` to completion or to the time-out (then `abort` closes the
// socket so that the operation ends).
template <class Start, class Abort>
beast::error_code drive(asio::io_context& ioc, Start start, Abort abort) {
    // The completion handler writes to these two locals by reference, so the function must not
    // return while the operation is pending. That is why it keeps running the context after abort.
    bool done = false;
    beast::error_code result;
    // The variadic tail lets one handler serve operations that report only an error and those that
    // also report a byte count.
    start([&](beast::error_code ec, auto&&...) {
        result = ec;
        done = true;
    });
    // An io_context that ran out of work stays stopped, and every further run call would return at
    // once. The same context serves many operations in turn, so it is restarted for each one.
    ioc.restart();
    auto deadline = std::chrono::steady_clock::now() + kTimeout;
    // One handler runs at a time, because a composed operation such as a handshake needs several
    // before its final one sets done. The deadline is fixed before the loop, so slow intermediate
    // steps cannot extend it.
    while (!done && ioc.run_one_until(deadline)) {
    }
    if (done) return result;
    // Closing the socket makes the pending operation complete with an error, which runs the
    // handler and ends the loop below. The caller gets timed_out whatever error the closing
    // produced.
    abort();
    while (!done && ioc.run_one_for(std::chrono::seconds(1))) {
    }
    return asio::error::timed_out;
}

// A blocking WebSocket client for one connection. The stream is built on ioc, so ioc must be
// declared first: members are destroyed in reverse order, and the stream has to go before its
// context.
struct WsClient {
    asio::io_context ioc;
    websocket::stream<beast::tcp_stream> ws{ioc};
    websocket::response_type handshake_response;

    void abort() {
        beast::error_code ignored;
        beast::get_lowest_layer(ws).socket().close(ignored);
    }

    // Opens /ws... on the host; `origin` is sent as a browser sends it, `host_header` replaces
    // the usual "127.0.0.1:PORT".
    beast::error_code open(unsigned short port, const std::string& target, std::optional<std::string> origin = std::nullopt,
                           std::optional<std::string> host_header = std::nullopt) {
        // The TCP connection goes to the loopback address in every case. Only the headers change
        // with origin and host_header, which is how a test can pose as a page reached through
        // another name.
        tcp::endpoint ep(asio::ip::address_v4::loopback(), port);
        auto ec = drive(
            ioc, [&](auto h) { beast::get_lowest_layer(ws).async_connect(ep, std::move(h)); }, [&] { abort(); });
        if (ec) return ec;
        if (origin) {
            // The decorator edits the upgrade request while the handshake builds it, so it has to
            // be set before async_handshake. The origin is copied into it, which keeps the
            // decorator independent of this call's arguments.
            ws.set_option(websocket::stream_base::decorator(
                [o = *origin](websocket::request_type& req) { req.set(http::field::origin, o); }));
        }
        return drive(
            ioc,
            [&](auto h) {
                ws.async_handshake(handshake_response, host_header.value_or("127.0.0.1:" + std::to_string(port)), target,
                                   std::move(h));
            },
            [&] { abort(); });
    }

    beast::error_code send(const std::string& text) {
        // Marks the outgoing message as text. The buffer only refers to the caller's string; that
        // is enough because drive returns after the write has finished. A returned value that
        // tests true means failure.
        ws.text(true);
        return drive(ioc, [&](auto h) { ws.async_write(asio::buffer(text), std::move(h)); }, [&] { abort(); });
    }

    // The next text frame, or empty on error/time-out.
    std::string receive() {
        beast::flat_buffer buf;
        auto ec = drive(ioc, [&](auto h) { ws.async_read(buf, std::move(h)); }, [&] { abort(); });
        if (ec) return {};
        return beast::buffers_to_string(buf.data());
    }

    // Sends one request and answers the next frame.
    std::string call(long long id, const std::string& cmd, const std::string& args_json = "{}") {
        // The frame returned is simply the next one, whatever its id, so this suits commands that
        // send no events first. For connect, whose progress events precede the answer, tests read
        // with receive or receive_answer instead.
        if (send(request(id, cmd, args_json))) return {};
        return receive();
    }

    static std::string request(long long id, const std::string& cmd, const std::string& args_json = "{}") {
        // The command name is escaped as a JSON string, so names with quotes or spaces survive,
        // while args_json is inserted as it is and must already be valid JSON. For id 1 and
        // clear_logs the result is {"id":1,"cmd":"clear_logs","args":{}}.
        return "{\"id\":" + std::to_string(id) + ",\"cmd\":" + Json(cmd).dump() + ",\"args\":" + args_json + "}";
    }
};

// The token is inserted without encoding, so a test can pass a percent-encoded or deliberately
// wrong one and have it sent exactly so.
std::string ws_target(const std::string& token) { return "/ws?token=" + token; }

// res is meaningful only when ec holds no error; http_get returns early at the first step that
// fails.
struct HttpAnswer {
    beast::error_code ec;
    http::response<http::string_body> res;
};

HttpAnswer http_get(unsigned short port, const std::string& target) {
    asio::io_context ioc;
    beast::tcp_stream stream(ioc);
    auto abort = [&] {
        beast::error_code ignored;
        stream.socket().close(ignored);
    };
    HttpAnswer a;
    tcp::endpoint ep(asio::ip::address_v4::loopback(), port);
    a.ec = drive(ioc, [&](auto h) { stream.async_connect(ep, std::move(h)); }, abort);
    if (a.ec) return a;
    http::request<http::empty_body> req{http::verb::get, target, 11};
    req.set(http::field::host, "127.0.0.1:" + std::to_string(port));
    // Asks the host to close the connection after this response, as each call opens a connection
    // of its own and sends a single request.
    req.keep_alive(false);
    a.ec = drive(ioc, [&](auto h) { http::async_write(stream, req, std::move(h)); }, abort);
    if (a.ec) return a;
    beast::flat_buffer buf;
    a.ec = drive(ioc, [&](auto h) { http::async_read(stream, buf, a.res, std::move(h)); }, abort);
    return a;
}

// Builds the whole frame as text, so comparing with it also pins the order of the members and the
// absence of spaces. value_json must already be JSON, whereas answer_error takes plain text and
// escapes it.
std::string answer_ok(long long id, const std::string& value_json) {
    return "{\"id\":" + std::to_string(id) + ",\"ok\":true,\"value\":" + value_json + "}";
}
std::string answer_error(long long id, const std::string& text) {
    return "{\"id\":" + std::to_string(id) + ",\"ok\":false,\"error\":" + Json(text).dump() + "}";
}

// One host is started before the first test and stopped after the last, which spares a process
// start per test. State in the host outlives a single test, so a test that reads the log clears it
// first.
class PageHostTest : public ::testing::Test {
protected:
    static inline HostProcess host_;
    static inline std::string start_error_;
    static inline std::string save_path_;

    static void SetUpTestSuite() {
        // The space, the quotes and the non-ASCII letter are there on purpose: the path must pass
        // through the environment and come back correctly escaped in JSON. The tests only compare
        // the path and never write to it.
        save_path_ = (fs::temp_directory_path() / "tessiva host \"export\" ü.csv").string();
        host_ = start_host(HostStart{save_path_}, start_error_);
    }
    static void TearDownTestSuite() { stop_host(host_); }

    // Runs before every test, so a host that failed to start is reported with its reason in each
    // of them, and the test bodies, which need a valid port, are skipped.
    void SetUp() override { ASSERT_GT(host_.pid, 0) << start_error_; }

    // A client connected with the right token.
    void connect(WsClient& c) {
        auto ec = c.open(host_.port, ws_target(kToken));
        ASSERT_FALSE(ec) << ec.message();
    }
};

TEST_F(PageHostTest, GetLogsAnswersTheEntriesAsStampedTexts) {
    WsClient c;
    connect(c);
    // Empties the log that earlier tests on the same host may have filled; the exact count of two
    // entries below depends on it.
    ASSERT_EQ(c.call(1, "clear_logs"), answer_ok(1, "null"));
    // disconnect of an id that is not open writes its two lines all the same.
    ASSERT_EQ(c.call(2, "disconnect", R"({"connectionId":"log-probe"})"), answer_ok(2, "true"));
    std::string text = c.call(3, "get_logs");
    // With false as the last argument a text that is not JSON gives a value that is no object
    // instead of an exception, so the next check can fail with the received text.
    Json a = Json::parse(text, nullptr, false);
    ASSERT_TRUE(a.is_object()) << text;
    EXPECT_EQ(a["id"], 3);
    EXPECT_EQ(a["ok"], true);
    ASSERT_TRUE(a["value"].is_array()) << text;
    const std::vector<std::string> expected = {"Disconnecting: log-probe", "Disconnected successfully"};
    ASSERT_EQ(a["value"].size(), expected.size()) << text;
    for (std::size_t i = 0; i < expected.size(); ++i) {
        ASSERT_TRUE(a["value"][i].is_string()) << text;
        std::string entry = a["value"][i].get<std::string>();
        // "[YYYY-MM-DD HH:MM:SS] " and the message
        ASSERT_EQ(entry.size(), 22 + expected[i].size()) << entry;
        EXPECT_EQ(entry.substr(22), expected[i]);
        std::string stamp = entry.substr(0, 22);
        for (std::size_t k = 0; k < stamp.size(); ++k) {
            // Indexing the pattern gives the character wanted at position k. A '0' in it stands
            // for any digit; brackets, dashes, colons and spaces must match exactly.
            char want = "[0000-00-00 00:00:00] "[k];
            if (want == '0') EXPECT_TRUE(stamp[k] >= '0' && stamp[k] <= '9') << entry;
            else EXPECT_EQ(stamp[k], want) << entry;
        }
    }
}

TEST_F(PageHostTest, ClearLogsAnswersNullAndEmptiesTheLog) {
    WsClient c;
    connect(c);
    EXPECT_EQ(c.call(7, "clear_logs"), answer_ok(7, "null"));
    EXPECT_EQ(c.call(8, "get_logs"), answer_ok(8, "[]"));
}

TEST_F(PageHostTest, CheckInstallationStatusAnswersItsMembersInOrder) {
    WsClient c;
    connect(c);
    std::string text = c.call(3, "check_installation_status");
    // The ordered JSON type keeps the members as they were written, which the check of the key
    // order needs.
    OrderedJson a = OrderedJson::parse(text, nullptr, false);
    ASSERT_TRUE(a.is_object()) << text;
    ASSERT_EQ(a["ok"], true) << text;
    const OrderedJson& v = a["value"];
    std::vector<std::string> keys;
    for (auto it = v.begin(); it != v.end(); ++it) keys.push_back(it.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"needs_install", "current_path", "platform"}));
    EXPECT_EQ(v["needs_install"], false);
    // The host must report its path with symbolic links resolved, so the expected path is resolved
    // in the same way before comparing.
    EXPECT_EQ(v["current_path"], fs::canonical(host_binary()).string());
    EXPECT_EQ(v["platform"], "linux");
}

TEST_F(PageHostTest, NamesThatAreNoCommandAreNotFound) {
    WsClient c;
    connect(c);
    long long id = 100;
    // Covers a difference in case only, a trailing space, an empty name and "plugin" without the
    // colon. The last is an ordinary unknown command here, while the names beginning with
    // "plugin:" in the shell operations test get a different refusal.
    for (std::string name : {"no_such_command", "Get_logs", "get_logs ", "", "plugin"}) {
        ++id;
        EXPECT_EQ(c.call(id, name), answer_error(id, "Command " + name + " not found")) << name;
    }
}

// A frame written in pieces waits for the client's delayed acknowledgement between them: every
// answer, however large, travels as one frame.
TEST_F(PageHostTest, ALargeAnswerTravelsAsOneFrame) {
    WsClient c;
    connect(c);
    // Long enough that the answer exceeds 65535 bytes, the point from which a WebSocket header
    // needs its 64-bit length form.
    const std::string name(100000, 'x');
    const std::string expected = answer_error(5, "Command " + name + " not found");
    ASSERT_FALSE(c.send(WsClient::request(5, name)));
    // Read the frame from the socket itself: its header says whether it is the whole message.
    auto& sock = beast::get_lowest_layer(c.ws).socket();
    // Two bytes of flags and short length plus eight bytes of extended length. A server's frames
    // carry no mask, so the payload follows directly and the second byte is exactly 127, without
    // the mask bit.
    unsigned char head[10] = {};
    auto ec = drive(c.ioc, [&](auto h) { asio::async_read(sock, asio::buffer(head), std::move(h)); }, [&] { c.abort(); });
    ASSERT_FALSE(ec) << ec.message();
    EXPECT_EQ(head[0], 0x81) << "final bit and text opcode";
    ASSERT_EQ(head[1], 127) << "a 64-bit payload length";
    // The length is sent with the highest byte first. The expected answer here has 100048 bytes,
    // so the last three bytes are 01 86 D0 and the loop goes 1, 390, 100048.
    std::uint64_t length = 0;
    for (int i = 2; i < 10; ++i) length = length << 8 | head[i];
    EXPECT_EQ(length, expected.size());
    // Asks for exactly the announced number of bytes. Had the message been split, the header of
    // its next frame would appear inside this text and the comparison would fail.
    std::string body(expected.size(), '\0');
    ec = drive(c.ioc, [&](auto h) { asio::async_read(sock, asio::buffer(body), std::move(h)); }, [&] { c.abort(); });
    ASSERT_FALSE(ec) << ec.message();
    EXPECT_EQ(body, expected);
}

TEST_F(PageHostTest, ShellOperationsAreAnsweredByTheHost) {
    struct Case {
        std::string cmd, args, answer;
    };
    // The save dialog answers the configured path whatever default the page suggests, and the
    // event calls answer null. The last two rows check that operations outside the permitted ones
    // are refused by name. Every row can use id 1, since each answer is read before the next
    // request.
    const std::vector<Case> cases = {
        {"plugin:dialog|save",
         R"({"defaultPath":"x.csv","filters":[{"name":"CSV","extensions":["csv"]}]})",
         answer_ok(1, Json(save_path_).dump())},
        {"plugin:event|listen", R"({"event":"export-progress"})", answer_ok(1, "null")},
        {"plugin:event|unlisten", R"({"event":"export-progress"})", answer_ok(1, "null")},
        {"plugin:dialog|open", "{}", answer_error(1, "operation not allowed: plugin:dialog|open")},
        {"plugin:fs|read_file", R"({"path":"/etc/passwd"})", answer_error(1, "operation not allowed: plugin:fs|read_file")},
    };
    WsClient c;
    connect(c);
    for (auto& k : cases) EXPECT_EQ(c.call(1, k.cmd, k.args), k.answer) << k.cmd;
}

TEST_F(PageHostTest, WebSocketNeedsTheExactToken) {
    struct Case {
        std::string target;
        bool accepted;
    };
    // The refused rows change one thing at a time: a wrong, empty or absent token, one character
    // too many or too few, a second token parameter after the right one, and the right token on
    // another path.
    const std::vector<Case> cases = {
        {ws_target(kToken), true},
        {ws_target(percent_encode_all(kToken)), true},  // the same token, percent-encoded
        {ws_target("wrong"), false},
        {ws_target(""), false},
        {"/ws", false},
        {ws_target(kToken + "x"), false},
        {ws_target(kToken.substr(0, kToken.size() - 1)), false},
        {ws_target(kToken) + "&token=other", false},
        {"/other?token=" + kToken, false},
        {"/?token=" + kToken, false},
    };
    for (auto& k : cases) {
        // Each case needs a new client, because a declined handshake leaves a connection that
        // cannot be used for another attempt.
        WsClient c;
        auto ec = c.open(host_.port, k.target);
        if (k.accepted) {
            EXPECT_FALSE(ec) << k.target << ": " << ec.message();
            if (!ec) {
                EXPECT_EQ(c.call(5, "clear_logs"), answer_ok(5, "null")) << k.target;
            }
        } else {
            // upgrade_declined means that the host did answer, but with a status other than 101.
            // Checking for 403 as well separates a deliberate refusal from, say, a dropped
            // connection or an unknown page.
            EXPECT_EQ(ec, websocket::error::upgrade_declined) << k.target << ": " << ec.message();
            EXPECT_EQ(c.handshake_response.result(), http::status::forbidden) << k.target;
        }
    }
}

// Only the page the host serves may open the channel: a page of another site (or one reached
// through another name for the address) is refused even with the token.
TEST_F(PageHostTest, WebSocketNeedsTheHostsOwnOriginAndHost) {
    const std::string own = "127.0.0.1:" + std::to_string(host_.port);
    // A neighbouring port that differs from the host's own; 65535 has no successor, so 1 is used
    // there.
    const std::string other_port = "127.0.0.1:" + std::to_string(host_.port == 65535 ? 1 : host_.port + 1);
    struct Case {
        std::string name;
        std::optional<std::string> origin;
        std::optional<std::string> host;
        bool accepted;
    };
    // Where origin or host is empty, no Origin header is sent or the usual Host value is kept. In
    // the first rebound row Origin and Host agree with each other and are still refused, so it is
    // not enough for them to match: both are held against the host's own address.
    const std::vector<Case> cases = {
        {"the page's own origin", "http://" + own, std::nullopt, true},
        {"no origin (not a browser)", std::nullopt, std::nullopt, true},
        {"another site", "http://evil.example", std::nullopt, false},
        {"another site on the same port", "http://evil.example:" + std::to_string(host_.port), std::nullopt, false},
        {"another local port", "http://" + other_port, std::nullopt, false},
        {"localhost by name", "http://localhost:" + std::to_string(host_.port), std::nullopt, false},
        {"https", "https://" + own, std::nullopt, false},
        {"an opaque origin", "null", std::nullopt, false},
        {"a rebound host name", "http://rebound.example:" + std::to_string(host_.port),
         "rebound.example:" + std::to_string(host_.port), false},
        {"a rebound host name without origin", std::nullopt, "rebound.example:" + std::to_string(host_.port), false},
        {"another port in Host", std::nullopt, other_port, false},
    };
    for (const auto& k : cases) {
        WsClient c;
        auto ec = c.open(host_.port, ws_target(kToken), k.origin, k.host);
        if (k.accepted) {
            ASSERT_FALSE(ec) << k.name << ": " << ec.message();
            EXPECT_EQ(c.call(5, "clear_logs"), answer_ok(5, "null")) << k.name;
        } else {
            EXPECT_EQ(ec, websocket::error::upgrade_declined) << k.name << ": " << ec.message();
            EXPECT_EQ(c.handshake_response.result(), http::status::forbidden) << k.name;
        }
    }
    // The right origin does not make up for a wrong token.
    WsClient c;
    // Uses the origin accepted above, so only the token can be the cause of this refusal.
    EXPECT_EQ(c.open(host_.port, ws_target("wrong"), "http://" + own), websocket::error::upgrade_declined);
}

// A frame is read whole on the host's one I/O thread: one larger than the biggest request the page
// sends closes the channel unread; one of the biggest size is answered.
TEST_F(PageHostTest, AnOversizedFrameIsRefused) {
    auto padded = [](long long id, std::size_t total) {
        std::string head = "{\"id\":" + std::to_string(id) + ",\"cmd\":\"clear_logs\",\"args\":{\"pad\":\"";
        std::string tail = "\"}}";
        // Fills the request with x to exactly total bytes. With a one-digit id the head has 42
        // bytes and the tail 3, so a frame of 8388608 bytes gets 8388563 of padding. The
        // subtraction is unsigned, so total must not be smaller than head and tail together.
        return head + std::string(total - head.size() - tail.size(), 'x') + tail;
    };
    // 8 MiB, which has to equal the host's own limit: the tests on either side of it use exactly
    // this size and one byte more.
    constexpr std::size_t max_frame = std::size_t(8) << 20;
    {
        WsClient c;
        connect(c);
        EXPECT_EQ(c.call(1, "clear_logs"), answer_ok(1, "null"));
        ASSERT_FALSE(c.send(padded(2, max_frame)));
        EXPECT_EQ(c.receive(), answer_ok(2, "null"));
    }
    WsClient c;
    connect(c);
    (void)c.send(padded(3, max_frame + 1));
    beast::flat_buffer buf;
    // Reads directly instead of through receive, which would reduce the error to an empty string.
    // The test has to tell an orderly close, with its reason code, from a broken connection.
    auto ec = drive(c.ioc, [&](auto h) { c.ws.async_read(buf, std::move(h)); }, [&] { c.abort(); });
    EXPECT_EQ(ec, websocket::error::closed) << ec.message() << ": " << beast::buffers_to_string(buf.data()).substr(0, 200);
    EXPECT_EQ(c.ws.reason().code, websocket::close_code::too_big);
    // The host goes on serving.
    WsClient after;
    // A new connection shows that only the offending channel was closed and the host itself did
    // not end.
    connect(after);
    EXPECT_EQ(after.call(4, "clear_logs"), answer_ok(4, "null"));
}

TEST_F(PageHostTest, ThePageIsServed) {
    // The first two targets carry no token, so the page must load without one; the third shows
    // that a query does not change which page is found.
    for (const std::string& target : std::vector<std::string>{"/", "/index.html", "/index.html?token=" + kToken}) {
        auto a = http_get(host_.port, target);
        ASSERT_FALSE(a.ec) << target << ": " << a.ec.message();
        EXPECT_EQ(a.res.result(), http::status::ok) << target;
        EXPECT_TRUE(std::string(a.res[http::field::content_type]).starts_with("text/html")) << target;
        EXPECT_NE(a.res.body().find('<'), std::string::npos) << target;
    }
}

TEST_F(PageHostTest, RequestsInFlightAnswerWithTheirOwnIds) {
    WsClient c;
    connect(c);
    // Task commands with arguments that fail to decode are answered from the task runtime;
    // the others at once. All are sent before any answer is read.
    std::map<long long, std::pair<std::string, std::string>> sent;  // id -> request, expected answer
    const std::string run_query_error =
        "invalid args `connectionId` for command `run_query`: missing required key connectionId";
    // Ids 1 to 40 spread over four kinds of request, ten of each. Quick and deferred answers may
    // overtake one another, so the replies are matched by id and not by order.
    for (long long id = 1; id <= 40; ++id) {
        switch (id % 4) {
            case 0: sent[id] = {WsClient::request(id, "run_query"), answer_error(id, run_query_error)}; break;
            case 1: sent[id] = {WsClient::request(id, "no_such_command"), answer_error(id, "Command no_such_command not found")}; break;
            case 2: sent[id] = {WsClient::request(id, "plugin:event|listen", R"({"event":"x"})"), answer_ok(id, "null")}; break;
            // An empty expected text marks the answers of which only the beginning is checked, as
            // the rest of this message describes the wrong type in detail.
            case 3: sent[id] = {WsClient::request(id, "get_schema", R"({"connectionId":7})"), ""}; break;
        }
    }
    for (auto& [id, req] : sent) ASSERT_FALSE(c.send(req.first)) << id;
    std::set<long long> seen;
    for (std::size_t i = 0; i < sent.size(); ++i) {
        std::string text = c.receive();
        Json a = Json::parse(text, nullptr, false);
        ASSERT_TRUE(a.is_object() && a["id"].is_number_integer()) << text;
        long long id = a["id"].get<long long>();
        // Has to come before the lookup below, because operator[] would add an unknown id to the
        // map and so hide a stray answer and lengthen the loop.
        ASSERT_TRUE(sent.count(id)) << text;
        EXPECT_TRUE(seen.insert(id).second) << "answered twice: " << text;
        const std::string& expected = sent[id].second;
        if (!expected.empty()) {
            EXPECT_EQ(text, expected);
        } else {
            EXPECT_EQ(a["ok"], false) << text;
            EXPECT_TRUE(a["error"].get<std::string>().starts_with("invalid args `connectionId` for command `get_schema`"))
                << text;
        }
    }
    EXPECT_EQ(seen.size(), sent.size());
}

TEST_F(PageHostTest, IdsAreEchoedDigitForDigit) {
    WsClient c;
    connect(c);
    // This id is 2^53 + 1, the first whole number a double cannot hold. Passing through one, as
    // JavaScript numbers do, would turn it into 9007199254740992.
    ASSERT_FALSE(c.send(R"({"id":9007199254740993,"cmd":"clear_logs","args":{}})"));
    EXPECT_EQ(c.receive(), R"({"id":9007199254740993,"ok":true,"value":null})");
}

TEST_F(PageHostTest, AMalformedFrameIsAnsweredAndTheChannelStaysOpen) {
    WsClient c;
    connect(c);
    ASSERT_FALSE(c.send("not json"));
    // No id can be read from such a frame, so the answer carries null in its place.
    Json a = Json::parse(c.receive(), nullptr, false);
    EXPECT_TRUE(a.is_object() && a["id"].is_null() && a["ok"] == false);
    EXPECT_EQ(c.call(2, "clear_logs"), answer_ok(2, "null"));
}

TEST_F(PageHostTest, EventsReachEveryConnectedClient) {
    TESSIVA_REQUIRE_ENV(bus, "DBUS_SESSION_BUS_ADDRESS");  // connect reads the saved connections
    WsClient a, b;
    connect(a);
    connect(b);
    // connect reports its first step before it looks the connection up, whatever comes next.
    ASSERT_FALSE(a.send(WsClient::request(11, "connect", R"({"connectionId":"no-such-connection"})")));
    // Only client a sent the command, yet both must receive the event as their next frame. Events
    // have no id, which is how a client tells them from answers.
    for (WsClient* c : {&a, &b}) {
        std::string text = c->receive();
        OrderedJson e = OrderedJson::parse(text, nullptr, false);
        ASSERT_TRUE(e.is_object()) << text;
        std::vector<std::string> keys;
        for (auto it = e.begin(); it != e.end(); ++it) keys.push_back(it.key());
        EXPECT_EQ(keys, (std::vector<std::string>{"event", "payload"})) << text;
        EXPECT_EQ(e["event"], "connection-progress") << text;
        EXPECT_EQ(e["payload"]["phase"], "init") << text;
    }
    // The caller's answer follows its events: the host's data directory saves no such connection.
    EXPECT_EQ(a.receive(), answer_error(11, "Connection not found"));
}

// A host of its own: no save path set, the token on the command line as older callers pass it,
// and the end of the process.
TEST(PageHostProcess, SaveDialogIsNullWithoutPathAndSigtermEndsTheHost) {
    std::string error;
    // With TokenBy::option the token variable is left out of the child's environment, even if this
    // process has one, so the connection below can succeed only through the command line.
    HostProcess h = start_host(HostStart{std::nullopt, TokenBy::option}, error);
    ASSERT_GT(h.pid, 0) << error;
    {
        WsClient c;
        auto ec = c.open(h.port, ws_target(kToken));
        ASSERT_FALSE(ec) << ec.message();
        EXPECT_EQ(c.call(4, "plugin:dialog|save", R"({"defaultPath":"x.csv"})"), answer_ok(4, "null"));
        // A client still connected must not keep the host alive.
        int status = stop_host(h);
        ASSERT_NE(status, -1) << "the host did not end on SIGTERM";
        // The host has to end by its own exit with code 0. A process ended by the signal itself
        // would also stop in time but fail this check.
        EXPECT_TRUE(WIFEXITED(status)) << status;
        EXPECT_EQ(WEXITSTATUS(status), 0);
    }
}

// The answer to request `id`, passing over events; empty on error or time-out.
std::string receive_answer(WsClient& c, long long id) {
    for (;;) {
        std::string text = c.receive();
        if (text.empty()) return text;
        Json m = Json::parse(text, nullptr, false);
        // Checking contains first keeps an event, which has no id, from being indexed by it.
        // Frames for other ids are dropped as well, so this suits a client with one request
        // outstanding.
        if (m.is_object() && m.contains("id") && m["id"] == id) return text;
    }
}

// Two instances started at once on a new data directory, each saving connections at the same
// time: every save that answered success is listed afterwards, and every password opens its
// connection (one key for both; neither overwrote the other's file or key).
TEST(PageHostInstances, TwoHostsOnOneDataDirectoryLoseNoSaveAndNoKey) {
    TESSIVA_REQUIRE_ENV(bus, "DBUS_SESSION_BUS_ADDRESS");
    TESSIVA_REQUIRE_ENV(pg_host, "TESSIVA_PG_HOST");
    TESSIVA_REQUIRE_ENV(pg_port, "TESSIVA_PG_PORT_NOTLS");
    TESSIVA_REQUIRE_ENV(pg_user, "TESSIVA_PG_USER");
    TESSIVA_REQUIRE_ENV(pg_password, "TESSIVA_PG_PASSWORD");
    TESSIVA_REQUIRE_ENV(pg_db, "TESSIVA_PG_DB");
    std::string tmpl = (fs::temp_directory_path() / "tessiva-two-hosts-XXXXXX").string();
    ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
    const fs::path data_home = tmpl;
    const fs::path data_dir = data_home / std::string(tessiva::APPLICATION_ID);
    // Declared before the hosts' own guard, so it is destroyed after it: both hosts have ended
    // when the key and the directory go. The key is deleted by a call of its own, before the
    // directory that identifies it is removed.
    struct Cleanup {
        fs::path home, dir;
        ~Cleanup() {
            (void)tessiva::credentials::delete_key(dir);
            std::error_code ec;
            fs::remove_all(home, ec);
        }
    } cleanup{data_home, data_dir};

    constexpr int kHosts = 2, kSaves = 8;
    std::string error;
    std::vector<HostProcess> hosts;
    for (int i = 0; i < kHosts; ++i) {
        // Both instances get the same existing directory, so stop_host leaves it alone when the
        // first one ends. The second host starts while the first is running, and neither has saved
        // anything yet.
        hosts.push_back(start_host(HostStart{std::nullopt, TokenBy::environment, data_home}, error));
        ASSERT_GT(hosts.back().pid, 0) << error;
    }
    // Stops the hosts on every way out of the test, including a failed assertion. It holds a
    // reference, so it acts on the vector's own entries and their pids.
    struct Stop {
        std::vector<HostProcess>& hosts;
        ~Stop() {
            for (auto& h : hosts) stop_host(h);
        }
    } stop{hosts};
    std::vector<std::unique_ptr<WsClient>> clients;
    for (auto& h : hosts) {
        clients.push_back(std::make_unique<WsClient>());
        auto ec = clients.back()->open(h.port, ws_target(kToken));
        ASSERT_FALSE(ec) << ec.message();
    }

    // Every save of both instances is on its way before any answer is read.
    auto payload = [&](const std::string& name, const std::string& password) {
        Json p = {{"name", name},    {"db_type", "postgres"},  {"host", pg_host}, {"port", std::stoi(pg_port)},
                  {"database", pg_db}, {"user", pg_user},        {"password", password}, {"ssl_mode", "disable"}};
        return Json{{"payload", p}}.dump();
    };
    // The inner loop goes over the hosts, so save s reaches both before save s + 1 reaches either,
    // which makes their writes overlap. Ids belong to one channel, so both clients can use 1 to 8.
    for (int s = 0; s < kSaves; ++s)
        for (int i = 0; i < kHosts; ++i)
            ASSERT_FALSE(clients[i]->send(WsClient::request(s + 1, "save_connection",
                                                            payload("host" + std::to_string(i) + "-" + std::to_string(s), pg_password))));
    std::map<std::string, std::string> saved;  // id -> name
    for (int i = 0; i < kHosts; ++i) {
        std::set<long long> answered;  // the answers come in the order the saves end
        while (answered.size() < std::size_t(kSaves)) {
            std::string text = clients[i]->receive();
            Json a = Json::parse(text, nullptr, false);
            ASSERT_TRUE(a.is_object() && a["id"].is_number_integer()) << text;
            // The request id was s + 1, so subtracting one gives the number in the saved name: the
            // answer with id 3 from the second host belongs to "host1-2". The set insertion
            // rejects a save answered twice.
            long long s = a["id"].get<long long>() - 1;
            ASSERT_TRUE(s >= 0 && s < kSaves && answered.insert(s).second) << text;
            EXPECT_EQ(a["ok"], true) << text;
            if (a["ok"] == true) saved[a["value"].get<std::string>()] = "host" + std::to_string(i) + "-" + std::to_string(s);
        }
    }
    // Two hosts with eight saves each must give 16 different connection ids. If both had handed
    // out the same id, one entry would have replaced the other in the map and the count would be
    // lower.
    EXPECT_EQ(saved.size(), std::size_t(kHosts * kSaves));

    for (int i = 0; i < kHosts; ++i) {
        SCOPED_TRACE("listed by host " + std::to_string(i));
        std::string text = clients[i]->call(100, "list_connections");
        Json a = Json::parse(text, nullptr, false);
        ASSERT_TRUE(a.is_object() && a["ok"] == true) << text;
        std::map<std::string, std::string> listed;
        for (const auto& c : a["value"]) listed[c["id"].get<std::string>()] = c["name"].get<std::string>();
        // Comparing the whole maps finds lost, surplus and misnamed connections alike, and for
        // both hosts it includes those the other one saved.
        EXPECT_EQ(listed, saved);
    }
    // Each instance opens every saved connection with the password it holds.
    long long id = 200;
    for (const auto& [conn, name] : saved) {
        // Every connection is opened through both hosts, 32 times in all, so each instance must
        // also decrypt the passwords stored by the other. Ids begin at 201 to stay apart from the
        // saves and the listing.
        for (int i = 0; i < kHosts; ++i) {
            ++id;
            ASSERT_FALSE(clients[i]->send(WsClient::request(id, "connect", Json{{"connectionId", conn}}.dump())));
            std::string text = receive_answer(*clients[i], id);
            Json a = Json::parse(text, nullptr, false);
            ASSERT_TRUE(a.is_object()) << text;
            ASSERT_EQ(a["ok"], true) << name << ": " << text;
            // The outer ok tells that the command was carried out, the inner one that the
            // connection was made; a rejected password could show in the second alone.
            EXPECT_EQ(a["value"]["ok"], true) << name << ": " << text;
        }
    }
}

// True when `needle` occurs in a writable mapping of process `pid` (heap, stacks, data).
bool process_memory_holds(pid_t pid, const std::string& needle, std::string& error) {
    // maps lists the address ranges of the process, and in mem the file offset is the address
    // itself. Linux grants this access only to a process allowed to trace the target, which is why
    // a failure to open is reported through error and not just as "not found".
    std::ifstream maps("/proc/" + std::to_string(pid) + "/maps");
    int mem = ::open(("/proc/" + std::to_string(pid) + "/mem").c_str(), O_RDONLY | O_CLOEXEC);
    if (!maps || mem < 0) {
        error = "cannot read the memory of process " + std::to_string(pid);
        if (mem >= 0) ::close(mem);
        return false;
    }
    std::string line;
    bool found = false;
    // Read in pieces that overlap by the needle's length less one, so no occurrence is split.
    // Mappings past 1 GiB are reservations (a sanitizer's shadow memory), not the heap or a stack.
    constexpr unsigned long long PIECE = 1 << 20, LARGEST = 1ULL << 30;
    std::string piece(PIECE + needle.size(), '\0');
    while (!found && std::getline(maps, line)) {
        unsigned long long from = 0, to = 0;
        char perms[5] = {};
        // Permissions read like "rw-p", four characters and the terminator. Only ranges that are
        // both readable and writable are searched, which leaves out program code and constants.
        if (std::sscanf(line.c_str(), "%llx-%llx %4s", &from, &to, perms) != 3 || perms[0] != 'r' || perms[1] != 'w') continue;
        if (to - from > LARGEST) continue;
        for (unsigned long long at = from; !found && at < to; at += PIECE) {
            // With a needle of 10 bytes each read takes 1 MiB + 9 bytes while the next one starts
            // 1 MiB further on. A needle beginning at the last byte before that step is therefore
            // still complete in the current piece. Near the end of the mapping the read is cut to
            // what is left.
            const std::size_t want = static_cast<std::size_t>(std::min<unsigned long long>(to - at, PIECE + needle.size() - 1));
            ssize_t n = ::pread(mem, piece.data(), want, static_cast<off_t>(at));
            // A range can be listed and yet not be readable, or vanish while the process runs. The
            // rest of that mapping is skipped and the search goes on with the next.
            if (n <= 0) break;
            found = std::string_view(piece.data(), static_cast<std::size_t>(n)).find(needle) != std::string_view::npos;
        }
    }
    ::close(mem);
    return found;
}

// connect opens every saved password to find its settings; none may stay readable in the
// process's memory once the command is done (the instance that saved them is another process).
TEST(PageHostProcess, ConnectLeavesNoOpenedPasswordInMemory) {
    TESSIVA_REQUIRE_ENV(bus, "DBUS_SESSION_BUS_ADDRESS");
    std::string tmpl = (fs::temp_directory_path() / "tessiva-wipe-XXXXXX").string();
    ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
    const fs::path home = tmpl;
    struct Cleanup {
        fs::path home;
        ~Cleanup() {
            (void)tessiva::credentials::delete_key(home / std::string(tessiva::APPLICATION_ID));
            std::error_code ec;
            fs::remove_all(home, ec);
        }
    } cleanup{home};
    // Long texts live on the heap, where a freed copy keeps its bytes (all but the first few).
    const std::string secret_a = "pw-A-" + std::string(60, 'q') + fresh_token() + "-end";
    const std::string secret_b = "pw-B-" + std::string(60, 'z') + fresh_token() + "-end";
    std::string error;
    {
        // This first host receives the passwords in its requests and so may hold them in memory.
        // It is stopped before the check, and the second host can learn them only from the shared
        // data directory.
        HostProcess saver = start_host(HostStart{std::nullopt, TokenBy::environment, home}, error);
        ASSERT_GT(saver.pid, 0) << error;
        WsClient c;
        ASSERT_FALSE(c.open(saver.port, ws_target(kToken)));
        int n = 0;
        for (const auto& [id, secret] : {std::pair{"lite-a", secret_a}, std::pair{"lite-b", secret_b}}) {
            // An SQLite connection keeps the password it was saved with and never uses it.
            Json payload = {{"id", id},        {"name", id},      {"db_type", "sqlite"}, {"host", ""},   {"port", 0},
                            {"database", (home / (std::string(id) + ".db")).string()}, {"user", ""}, {"password", secret},
                            {"ssl_mode", "disable"}};
            ++n;
            // The payload names its own id, and the save must answer that same id, which the
            // connect below relies on.
            ASSERT_EQ(c.call(n, "save_connection", Json{{"payload", payload}}.dump()), answer_ok(n, Json(id).dump()));
        }
        stop_host(saver);
    }
    HostProcess h = start_host(HostStart{std::nullopt, TokenBy::environment, home}, error);
    ASSERT_GT(h.pid, 0) << error;
    // Declared after cleanup and before the client, so the client closes first, then the host
    // ends, and the data directory goes last.
    struct Stop {
        HostProcess& h;
        ~Stop() { stop_host(h); }
    } stop{h};
    WsClient c;
    ASSERT_FALSE(c.open(h.port, ws_target(kToken)));
    // Only lite-a is opened, yet both passwords are searched for afterwards, since looking for one
    // connection's settings also opens the other's password.
    ASSERT_FALSE(c.send(WsClient::request(1, "connect", R"({"connectionId":"lite-a"})")));
    std::string text = receive_answer(c, 1);
    Json a = Json::parse(text, nullptr, false);
    ASSERT_TRUE(a.is_object() && a["ok"] == true) << text;
    ASSERT_EQ(a["value"]["ok"], true) << text;
    // The reader finds what the host does hold: its environment, on its stack.
    EXPECT_TRUE(process_memory_holds(h.pid, "TESSIVA_HOST_TOKEN=" + kToken, error)) << error;
    for (const auto& secret : {secret_a, secret_b}) {
        // Leaves out the first 40 characters, because the allocator may overwrite the start of a
        // freed block. What remains is 25 filler letters, the random part and "-end", so a copy
        // with a damaged beginning is still found.
        const std::string tail = secret.substr(40);
        EXPECT_FALSE(process_memory_holds(h.pid, tail, error)) << secret.substr(0, 5) << " is still in the host's memory";
        // A search that could not read the memory also answers false. The empty error proves that
        // the password was looked for and not found.
        EXPECT_EQ(error, "");
    }
}

}  // namespace
