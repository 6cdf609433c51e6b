/*
 * Holds two decoders to one rule for the port: the one for the command argument and the one for
 * the saved entry. Each is wrapped as a Reader that carries a valid input and a function returning
 * just the port or the error. The test puts every port case into every reader's input, so a
 * difference in range or wording between the two shows up as a failure.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>

#include "core/connections/model.hpp"
#include "core/connections/stored_connection.hpp"

namespace tessiva {
namespace {

// Both readers of a connection's fields: the command argument and the saved entry.
struct Reader {
    std::string label;
    Json full;
    // The decoders return different types; reducing both to a port or an error lets one loop drive
    // them.
    std::function<Result<std::uint16_t>(const Json&)> port_of;
};

// The two inputs differ in the password field: the payload carries password, the saved entry
// encrypted_password. The rest must be valid, so that the port is the sole reason a case can fail.
std::vector<Reader> readers() {
    return {
        {"payload",
         Json{{"id", "a1"}, {"name", "n"}, {"db_type", "postgres"}, {"host", "h"}, {"port", 1}, {"database", "d"},
              {"user", "u"}, {"password", "p"}, {"ssl_mode", "disable"}},
         [](const Json& v) -> Result<std::uint16_t> {
             auto r = decode_connection_payload(v);
             // Moves the error out of the local result, as a result of one type cannot be returned
             // as a result of the other.
             if (!r) return std::move(r).take_error();
             return r->port;
         }},
        {"stored",
         Json{{"id", "a1"}, {"name", "n"}, {"db_type", "postgres"}, {"host", "h"}, {"port", 1}, {"database", "d"},
              {"user", "u"}, {"encrypted_password", "e"}, {"ssl_mode", "disable"}},
         [](const Json& v) -> Result<std::uint16_t> {
             auto r = decode_stored_connection(v);
             if (!r) return std::move(r).take_error();
             return r->port;
         }},
    };
}

struct PortCase {
    std::string label;
    Json port;
    std::optional<std::uint16_t> decoded;  // nothing: the failure text below
    std::string failure;
};

// A port is 0..65535 however the integer is held: a signed value above the range fails too.
TEST(ConnectionFieldsPort, SameRangeInEveryReader) {
    // Shared start of the range messages; a row adds the number and the expected range.
    const std::string range = "field `port`: invalid value: integer `";
    const std::vector<PortCase> cases = {
        {"zero", Json(std::uint64_t{0}), 0, ""},
        {"top", Json(std::uint64_t{65535}), 65535, ""},
        {"signed top", Json(std::int64_t{65535}), 65535, ""},
        {"above", Json(std::uint64_t{65536}), std::nullopt, range + "65536`, expected an integer from 0 to 65535"},
        {"signed above", Json(std::int64_t{70000}), std::nullopt, range + "70000`, expected an integer from 0 to 65535"},
        {"below", Json(std::int64_t{-1}), std::nullopt, range + "-1`, expected an integer from 0 to 65535"},
        {"text", Json("5432"), std::nullopt, "field `port`: invalid type: string \"5432\", expected an integer from 0 to 65535"},
    };
    for (const auto& reader : readers()) {
        for (const auto& c : cases) {
            // A fresh copy per case, so one port value does not carry over into the next.
            Json input = reader.full;
            input["port"] = c.port;
            auto r = reader.port_of(input);
            // A present value means the decoder must succeed, even for port 0, because this tests
            // the optional and not the number in it.
            if (c.decoded) {
                ASSERT_TRUE(r.ok()) << reader.label << " " << c.label << ": " << r.error();
                EXPECT_EQ(*r, *c.decoded) << reader.label << " " << c.label;
            } else {
                ASSERT_FALSE(r.ok()) << reader.label << " " << c.label << " decoded " << *r;
                EXPECT_EQ(r.error(), c.failure) << reader.label << " " << c.label;
            }
        }
    }
}

}  // namespace
}  // namespace tessiva
