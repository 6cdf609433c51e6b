// TESSIVA_LOG picks the level filter and TESSIVA_LOG_STYLE the colour of what reaches standard
// error: read from a process that sets logging up as the executables do.
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <optional>
#include <string>
#include <vector>

extern char** environ;

namespace {

// Standard error of the probe run with `vars` ("NAME=value") replacing those names in the
// environment (and TESSIVA_LOG / TESSIVA_LOG_STYLE removed unless given).
std::string probe_stderr(const std::vector<std::string>& vars) {
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
        std::string v = *e;
        if (v.starts_with("TESSIVA_LOG=") || v.starts_with("TESSIVA_LOG_STYLE=")) continue;
        env.push_back(v);
    }
    env.insert(env.end(), vars.begin(), vars.end());
    std::vector<char*> envp;
    for (auto& v : env) envp.push_back(v.data());
    envp.push_back(nullptr);

    int fds[2];
    if (::pipe(fds) != 0) return "pipe failed";
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, fds[1], STDERR_FILENO);
    posix_spawn_file_actions_addclose(&fa, fds[0]);
    posix_spawn_file_actions_addclose(&fa, fds[1]);
    std::string path = TESSIVA_LOG_PROBE_PATH;
    char* argv[] = {path.data(), nullptr};
    pid_t pid = 0;
    int rc = posix_spawn(&pid, path.c_str(), &fa, nullptr, argv, envp.data());
    posix_spawn_file_actions_destroy(&fa);
    ::close(fds[1]);
    if (rc != 0) {
        ::close(fds[0]);
        return "spawn failed: " + std::string(std::strerror(rc));
    }
    std::string out;
    char buf[4096];
    ssize_t n;
    while ((n = ::read(fds[0], buf, sizeof buf)) > 0) out.append(buf, static_cast<std::size_t>(n));
    ::close(fds[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    return out;
}

// Which of the probe's records came through, in its order, as "level message" words.
std::string records(const std::string& err) {
    std::string out;
    for (const char* m : {"probe trace", "probe debug", "probe info", "probe warn", "probe error", "probe db info",
                          "probe db error"}) {
        if (err.find(std::string("] ") + m + "\n") != std::string::npos) {
            if (!out.empty()) out += ", ";
            out += m + 6;
        }
    }
    return out;
}

TEST(LoggingEnvironment, TheLevelFilterComesFromTessivaLog) {
    struct Case {
        std::optional<std::string> level;
        std::string shown;
    };
    const std::string from_info = "info, warn, error, db info, db error";
    const std::vector<Case> cases = {
        {std::nullopt, from_info},
        {"trace", "trace, debug, " + from_info},
        {"debug", "debug, " + from_info},
        {"info", from_info},
        {"warn", "warn, error, db error"},
        {"WARNING", "warn, error, db error"},
        {"error", "error, db error"},
        {"off", ""},
        // A word it does not know keeps the default.
        {"loud", from_info},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.level.value_or("(unset)"));
        std::vector<std::string> vars{"TESSIVA_LOG_STYLE=never"};
        if (c.level) vars.push_back("TESSIVA_LOG=" + *c.level);
        const std::string err = probe_stderr(vars);
        EXPECT_EQ(records(err), c.shown) << err;
    }
}

TEST(LoggingEnvironment, TheColourComesFromTessivaLogStyle) {
    struct Case {
        std::optional<std::string> style;
        bool coloured;
    };
    // Standard error is a pipe here: "auto" (and no setting) colours only a terminal.
    const std::vector<Case> cases = {
        {"always", true},
        {"never", false},
        {"auto", false},
        {std::nullopt, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.style.value_or("(unset)"));
        std::vector<std::string> vars{"TESSIVA_LOG=info"};
        if (c.style) vars.push_back("TESSIVA_LOG_STYLE=" + *c.style);
        const std::string err = probe_stderr(vars);
        EXPECT_EQ(records(err), "info, warn, error, db info, db error") << err;
        EXPECT_EQ(err.find("\x1b[") != std::string::npos, c.coloured) << err;
    }
}

}  // namespace
