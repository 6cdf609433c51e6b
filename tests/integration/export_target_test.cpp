// Where an export writes: the path the user named and nothing else, readable by the user alone
// until it is complete, and no temporary file left over from an export that was killed.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "base/json.hpp"
#include "core/shell/commands.hpp"
#include "tests/integration/db_support.hpp"

namespace tessiva::test {
namespace {

namespace fs = std::filesystem;

void spit(const fs::path& p, const std::string& text) { std::ofstream(p, std::ios::binary) << text; }

// The names in `dir` that look like an export's temporary file.
std::vector<std::string> parts_in(const fs::path& dir) {
    std::vector<std::string> out;
    for (auto& e : fs::directory_iterator(dir)) {
        std::string n = e.path().filename().string();
        if (n.ends_with(".part")) out.push_back(n);
    }
    return out;
}

// One way to export `rows` rows of one column n into a file.
struct ExportWay {
    std::string name;
    std::function<Result<std::string>(CommandHarness&, const fs::path& target)> run;
};

std::vector<ExportWay> export_ways(const fs::path& db_file) {
    return {
        {"export_csv",
         [](CommandHarness& h, const fs::path& target) {
             Json rows = Json::array({Json::array({1}), Json::array({2})});
             return run_sync(cmd_export_csv(h.ctx(), ExportCsvArgs{rows, {"n"}, target.string()}));
         }},
        {"export_csv_chunked",
         [db_file](CommandHarness& h, const fs::path& target) -> Result<std::string> {
             if (!h.state.find_connection("lite")) {
                 if (auto opened = h.open("lite", sqlite_config(db_file)); !opened) return std::move(opened).take_error();
             }
             return run_sync(cmd_export_csv_chunked(
                 h.ctx(), ExportCsvChunkedArgs{"lite", "SELECT 1 AS n UNION ALL SELECT 2", target.string(), true, {}, {}, {}}));
         }},
    };
}

// A directory like /tmp: everyone may create names in it, only their owners may remove them.
struct SharedDir {
    fs::path path;
    SharedDir() {
        char tmpl[] = "/tmp/tessiva-shared-XXXXXX";
        path = ::mkdtemp(tmpl);
        ::chmod(path.c_str(), 01777);
    }
    ~SharedDir() {
        std::error_code ec;
        fs::remove_all(path, ec);
    }
};

TEST(ExportTarget, ALinkPlantedByAnotherUserIsReplacedAndItsTargetLeftAlone) {
    if (::geteuid() != 0 || std::system("runuser -u nobody -- true >/dev/null 2>&1") != 0) {
        if (in_ci()) FAIL() << "planting a link as another user needs root and runuser";
        GTEST_SKIP() << "needs root and runuser to plant a link as another user";
    }
    TempDir private_dir;  // 0700: the user's own files
    const fs::path db = private_dir.path / "rows.db";
    for (const auto& way : export_ways(db)) {
        SCOPED_TRACE(way.name);
        SharedDir shared;
        const fs::path secret = private_dir.path / ("secret-" + way.name + ".txt");
        const std::string secret_text = "the user's private notes\n";
        spit(secret, secret_text);
        ::chmod(secret.c_str(), 0600);
        const fs::path named = shared.path / "report.csv";
        const std::string plant = "runuser -u nobody -- ln -s '" + secret.string() + "' '" + named.string() + "'";
        ASSERT_EQ(std::system(plant.c_str()), 0) << plant;
        struct stat link {};
        ASSERT_EQ(::lstat(named.c_str(), &link), 0);
        ASSERT_TRUE(S_ISLNK(link.st_mode));
        ASSERT_NE(link.st_uid, ::geteuid()) << "the link must belong to another user";

        CommandHarness h;
        auto written = way.run(h, named);
        ASSERT_TRUE(written.ok()) << written.error();
        EXPECT_EQ(slurp(secret), secret_text) << "the export wrote through the planted link";
        struct stat now {};
        ASSERT_EQ(::lstat(named.c_str(), &now), 0);
        EXPECT_TRUE(S_ISREG(now.st_mode)) << "the named path must now be the exported file itself";
        EXPECT_EQ(now.st_uid, ::geteuid());
        EXPECT_EQ(slurp(named), "n\n1\n2\n");
        EXPECT_TRUE(parts_in(shared.path).empty());
    }
}

// Opens a PostgreSQL session of its own, or explains why not.
Result<void> open_pg(CommandHarness& h, const std::string& id) {
    auto config = server_config(DbType::postgres, "TESSIVA_PG_PORT_NOTLS");
    if (config.port == 0) return fail("TESSIVA_PG_PORT_NOTLS is not set: start scripts/test-servers");
    return h.open(id, config);
}

Result<std::string> run_sql(CommandHarness& h, const std::string& id, const std::string& sql) {
    return run_sync(cmd_run_query(h.ctx(), RunQueryArgs{id, sql, {}, {}, "t-" + sql.substr(0, 20)}));
}

TEST(ExportTarget, TheFileIsNeverReadableByOthersWhileTheExportRunsAndLeftPartsAreCleaned) {
    CommandHarness h;
    if (auto opened = open_pg(h, "export"); !opened) {
        if (in_ci()) FAIL() << opened.error();
        GTEST_SKIP() << opened.error();
    }
    ASSERT_TRUE(open_pg(h, "holder").ok());
    struct Case {
        std::string name;
        std::optional<mode_t> existing;  // the mode of the file being replaced, none: a new file
        mode_t final_mode;
    };
    const mode_t umask_now = [] {
        mode_t m = ::umask(022);
        ::umask(m);
        return m;
    }();
    const std::vector<Case> cases = {
        {"new file", std::nullopt, static_cast<mode_t>(0666 & ~umask_now)},
        {"replaced 0644 file", 0644, 0644},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const fs::path target = dir.path / "out.csv";
        if (c.existing) {
            spit(target, "old\n");
            ::chmod(target.c_str(), *c.existing);
        }
        // Left by an export that was killed: removed. One whose export is still running (its lock
        // held): kept.
        const fs::path killed = dir.path / ".out.csv.0123abcd.part";
        const fs::path running = dir.path / ".out.csv.89abcdef.part";
        spit(killed, "half a file");
        spit(running, "being written");
        int running_fd = ::open(running.c_str(), O_RDONLY | O_CLOEXEC);
        ASSERT_GE(running_fd, 0);
        ASSERT_EQ(::flock(running_fd, LOCK_EX | LOCK_NB), 0);

        // The export stops at row 60000 until the test lets it go: it is running while the test looks
        // (its wait ends with its statement, so the next round starts clean).
        auto held = run_sql(h, "holder", "SELECT pg_advisory_lock(7265)");
        ASSERT_TRUE(held.ok()) << held.error();
        std::atomic<bool> done{false};
        auto exported = std::async(std::launch::async, [&] {
            auto r = run_sync(cmd_export_csv_chunked(
                h.ctx(),
                ExportCsvChunkedArgs{"export",
                                     "SELECT x, CASE WHEN x = 60000 THEN pg_advisory_xact_lock(7265)::text END AS w "
                                     "FROM generate_series(1, 70000) x",
                                     target.string(), true, {}, {}, {}}));
            done = true;
            return r;
        });

        // Watch the new temporary file until the export has written rows into it (bounded).
        std::vector<mode_t> seen;
        bool had_rows = false;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (!had_rows && !done && std::chrono::steady_clock::now() < deadline) {
            for (const auto& name : parts_in(dir.path)) {
                if (dir.path / name == running || dir.path / name == killed) continue;
                struct stat st {};
                if (::lstat((dir.path / name).c_str(), &st) != 0) continue;
                seen.push_back(st.st_mode & 07777);
                had_rows |= st.st_size > 0;
            }
            std::this_thread::yield();
        }
        auto released = run_sql(h, "holder", "SELECT pg_advisory_unlock(7265)");
        ASSERT_TRUE(released.ok()) << released.error();
        auto r = exported.get();
        ASSERT_TRUE(r.ok()) << r.error();
        EXPECT_EQ(Json::parse(*r)["rows_exported"], 70000);

        EXPECT_TRUE(had_rows) << "the temporary file was never seen with rows in it";
        ASSERT_FALSE(seen.empty());
        for (mode_t m : seen) EXPECT_EQ(m & 0077, 0u) << "mode 0" << std::oct << m << " while the rows were written";
        struct stat st {};
        ASSERT_EQ(::stat(target.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, c.final_mode);
        EXPECT_FALSE(fs::exists(killed)) << "a temporary file of a killed export stays behind";
        EXPECT_TRUE(fs::exists(running)) << "a running export's temporary file was taken away";
        EXPECT_EQ(parts_in(dir.path), std::vector<std::string>{running.filename().string()});
        ::close(running_fd);
    }
}

}  // namespace
}  // namespace tessiva::test
