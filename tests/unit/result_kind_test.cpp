// An error's kind travels with its text through every Result form and through the helper.
#include <gtest/gtest.h>

#include <string>

#include "base/result.hpp"

namespace tessiva {
namespace {

Result<int> parse(const std::string& s) {
    if (s.empty()) return fail(ErrorKind::invalid_argument, "empty");
    return static_cast<int>(s.size());
}

Result<void> twice(const std::string& s) {
    ASSIGN_OR_RETURN(n, parse(s));
    if (*n > 3) return fail("too long");
    return {};
}

TEST(ResultKind, TheKindAndTextSurviveEveryHandOver) {
    struct Case {
        std::string input;
        bool ok;
        std::string text;
        ErrorKind kind;
    };
    const Case cases[] = {
        {"ab", true, "", ErrorKind::unspecified},
        {"", false, "empty", ErrorKind::invalid_argument},
        {"abcd", false, "too long", ErrorKind::unspecified},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input);
        Result<void> r = twice(c.input);
        ASSERT_EQ(r.ok(), c.ok);
        if (c.ok) continue;
        EXPECT_EQ(r.error(), c.text);
        EXPECT_EQ(r.error_kind(), c.kind);
        Result<std::string> again = std::move(r).take_error();
        EXPECT_EQ(again.error(), c.text);
        EXPECT_EQ(again.error_kind(), c.kind);
    }
}

}  // namespace
}  // namespace tessiva
