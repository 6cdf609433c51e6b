// The activity log: stamp format, cap, order, line breaks, and the level filter not affecting storage.
#include <gtest/gtest.h>
#include <spdlog/spdlog.h>

#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "core/common/app_state.hpp"
#include "core/common/logging.hpp"

using tessiva::AppState;

namespace {

// Matches a 22-character prefix: the opening bracket, 19 characters of date and time, the closing
// bracket and a space. The tests therefore take the message with substr(22).
const std::regex kStamp(R"(^\[\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2}\] )");

TEST(ActivityLog, EntryIsStampedInLocalTime) {
    AppState s;
    s.add_log("Disconnected successfully");
    auto logs = s.get_logs();
    ASSERT_EQ(logs.size(), 1u);
    EXPECT_TRUE(std::regex_search(logs[0], kStamp)) << logs[0];
    EXPECT_EQ(logs[0].substr(22), "Disconnected successfully");
    EXPECT_EQ(logs[0][0], '[');
    // The stamp fills indexes 1 to 19, so the closing bracket is at 20 and the space at 21.
    EXPECT_EQ(logs[0].substr(20, 2), "] ");
}

// For calls above 200, first_index is calls minus 200: after 450 calls the messages 0 to 249 are
// gone and m250 stands first.
struct CapCase {
    int calls;
    std::size_t expected_size;
    int first_index;  // index of the message that should stand first
};

class ActivityLogCap : public ::testing::TestWithParam<CapCase> {};

TEST_P(ActivityLogCap, KeepsNewest200InOrder) {
    AppState s;
    for (int i = 0; i < GetParam().calls; ++i) s.add_log("m" + std::to_string(i));
    auto logs = s.get_logs();
    ASSERT_EQ(logs.size(), GetParam().expected_size);
    // With zero calls the size check has already proved the point, and front() and back() must not
    // be called on an empty vector.
    if (logs.empty()) return;
    EXPECT_EQ(logs.front().substr(22), "m" + std::to_string(GetParam().first_index));
    EXPECT_EQ(logs.back().substr(22), "m" + std::to_string(GetParam().calls - 1));
    for (std::size_t i = 1; i < logs.size(); ++i)
        EXPECT_EQ(logs[i].substr(22), "m" + std::to_string(GetParam().first_index + static_cast<int>(i)));
}

// The values sit on both sides of the cap (199, 200, 201), plus the empty log and a run that
// overflows it more than twice.
INSTANTIATE_TEST_SUITE_P(Cap, ActivityLogCap,
                         ::testing::Values(CapCase{0, 0, 0}, CapCase{1, 1, 0}, CapCase{199, 199, 0},
                                           CapCase{200, 200, 0}, CapCase{201, 200, 1}, CapCase{450, 200, 250}));

TEST(ActivityLog, ClearEmptiesAndLogStartsAgain) {
    AppState s;
    // Clearing a log that has no entries yet must be harmless too.
    s.clear_logs();
    EXPECT_TRUE(s.get_logs().empty());
    s.add_log("a");
    s.add_log("b");
    s.clear_logs();
    EXPECT_TRUE(s.get_logs().empty());
    s.add_log("c");
    auto logs = s.get_logs();
    ASSERT_EQ(logs.size(), 1u);
    EXPECT_EQ(logs[0].substr(22), "c");
}

TEST(ActivityLog, LineBreaksAreKeptInOneEntry) {
    AppState s;
    s.add_log("Query failed: syntax error\nLINE 1: SELEC\r\n^");
    auto logs = s.get_logs();
    ASSERT_EQ(logs.size(), 1u);
    EXPECT_EQ(logs[0].substr(22), "Query failed: syntax error\nLINE 1: SELEC\r\n^");
}

TEST(ActivityLog, LevelAboveInfoStillStoresEntries) {
    tessiva::init_logging();
    // The level belongs to spdlog's process-wide logger, so it is put back at the end for the
    // tests that run after this one.
    auto prev = spdlog::default_logger()->level();
    for (auto level : {spdlog::level::warn, spdlog::level::err, spdlog::level::off}) {
        spdlog::set_level(level);
        AppState s;
        // Capturing stderr shows both halves of the rule: the line is filtered from the console
        // output and still stored in AppState.
        testing::internal::CaptureStderr();
        s.add_log("kept while filtered");
        std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(err.find("kept while filtered"), std::string::npos);
        ASSERT_EQ(s.get_logs().size(), 1u);
    }
    spdlog::set_level(prev);
}

// Eight threads write 100 lines each, 800 in total, so 600 must be dropped while appends are still
// competing.
TEST(ActivityLog, ConcurrentAppendsLoseNothingAndStayCapped) {
    AppState s;
    constexpr int kThreads = 8, kEach = 100;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&s, t] {
            // The text is thread:index, for example 3:57, so the checks below can sort lines back
            // to their writer.
            for (int i = 0; i < kEach; ++i) s.add_log(std::to_string(t) + ":" + std::to_string(i));
        });
    // Joining first makes the log final before it is read.
    for (auto& th : threads) th.join();
    auto logs = s.get_logs();
    ASSERT_EQ(logs.size(), 200u);
    // The newest 200 are kept, oldest first: of each thread's lines that is a run ending with its
    // last line, in the order it wrote them, and no line appears twice or half-written.
    std::vector<std::vector<int>> kept(kThreads);
    for (const auto& line : logs) {
        ASSERT_TRUE(std::regex_search(line, kStamp)) << line;
        std::smatch m;
        const std::string text = line.substr(22);
        ASSERT_TRUE(std::regex_match(text, m, std::regex(R"((\d+):(\d+))"))) << line;
        kept.at(std::stoul(m[1])).push_back(std::stoi(m[2]));
    }
    for (int t = 0; t < kThreads; ++t) {
        SCOPED_TRACE("thread " + std::to_string(t));
        const auto& k = kept[t];
        // A thread that finished early may have had its lines pushed out by the others.
        if (k.empty()) continue;
        EXPECT_EQ(k.back(), kEach - 1);
        // Steps of exactly one rule out gaps, repeats and swapped lines within a thread.
        for (std::size_t i = 1; i < k.size(); ++i) EXPECT_EQ(k[i], k[i - 1] + 1);
    }
    // The very last append of all is the last line.
    int last_thread = std::stoi(logs.back().substr(22));
    EXPECT_EQ(logs.back().substr(22), std::to_string(last_thread) + ":" + std::to_string(kEach - 1));
}

}  // namespace
