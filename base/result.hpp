#pragma once
// A value or one human-readable error text with its kind. Every operation that can fail returns
// one of these; command handlers hand the text to the page unchanged, code that must tell "the
// connection is gone" from "the server said no" asks the kind.
#include <string>
#include <string_view>
#include <utility>
#include <variant>

namespace tessiva {

enum class ErrorKind {
    unspecified,
    invalid_argument,  // the caller's input cannot be used
    not_connected,     // no open connection under that id
    connection_lost,   // the link to the server broke
    timeout,           // a deadline passed first
    server,            // the server refused or failed the statement
    io,                // a local file or system call failed
};

struct Error {
    std::string text;
    ErrorKind kind = ErrorKind::unspecified;
};

// Builds the failure side of any Result: `return fail("Query cannot be empty");`
inline Error fail(std::string text) { return Error{std::move(text)}; }
// The same with its kind: `return fail(ErrorKind::not_connected, "Not connected");`
inline Error fail(ErrorKind kind, std::string text) { return Error{std::move(text), kind}; }

// `e` with `prefix` put before its text; the kind stays.
inline Error prefixed(std::string_view prefix, Error e) {
    e.text.insert(0, prefix);
    return e;
}

template <class T>
class [[nodiscard]] Result {
public:
    // Empty results exist only as placeholders (Asio default-constructs a coroutine's value).
    Result() : v_(std::in_place_index<1>, Error{"no value"}) {}
    Result(T value) : v_(std::in_place_index<0>, std::move(value)) {}
    Result(Error error) : v_(std::in_place_index<1>, std::move(error)) {}

    bool ok() const { return v_.index() == 0; }
    explicit operator bool() const { return ok(); }

    T& value() & { return std::get<0>(v_); }
    const T& value() const& { return std::get<0>(v_); }
    T&& value() && { return std::get<0>(std::move(v_)); }
    T& operator*() & { return value(); }
    const T& operator*() const& { return value(); }
    T* operator->() { return &value(); }
    const T* operator->() const { return &value(); }

    const std::string& error() const { return std::get<1>(v_).text; }
    ErrorKind error_kind() const { return std::get<1>(v_).kind; }
    Error take_error() && { return std::get<1>(std::move(v_)); }

private:
    std::variant<T, Error> v_;
};

// Result of an operation that yields nothing but can fail.
template <>
class [[nodiscard]] Result<void> {
public:
    Result() = default;
    Result(Error error) : failed_(true), error_(std::move(error)) {}

    bool ok() const { return !failed_; }
    explicit operator bool() const { return ok(); }
    const std::string& error() const { return error_.text; }
    ErrorKind error_kind() const { return error_.kind; }
    Error take_error() && { return std::move(error_); }

private:
    bool failed_ = false;
    Error error_;
};

// Declares `var` as the Result of `expr` and returns its error from the enclosing function
// (not a coroutine) when it failed: `ASSIGN_OR_RETURN(name, read_text(r, i, 0));` then `*name`.
#define ASSIGN_OR_RETURN(var, expr) \
    auto var = (expr);              \
    if (!var) return std::move(var).take_error()

}  // namespace tessiva
