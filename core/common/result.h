#pragma once

#include <optional>
#include <string>
#include <utility>
#include <variant>

namespace vorn {

// What went wrong, for the code to decide on; the text is only for people.
enum class ErrorKind {
    Other,
    Network,        // no answer: name lookup, connection, TLS, a broken body
    Stalled,        // a network failure: a transfer that moved nothing, or too little, for too long
    HttpStatus,     // an answer with a status that is not the one asked for
    TooLarge,       // a body longer than its bound
    Cancelled,      // stopped on request: a closed window, a failure elsewhere
    Disk,           // a folder or file could not be made, written or renamed
    DiskFull,       // a write found no room left on its volume (or the user's quota spent)
    DigestMismatch, // what arrived is not what the list names
    Signature,      // the list's signature is missing or wrong
    List,           // the list could not be read
    TimeLimit,      // a program or request ran past the time it was given
};

// The text of a failed operation, already in the form the player or the log sees, and its kind.
struct Error {
    std::string text;
    ErrorKind kind = ErrorKind::Other;
};

// A value or the error that prevented it. Operations with nothing to return use Status.
template <class T> class [[nodiscard]] Result final {
public:
    Result(T value)
        : v(std::in_place_index<0>, std::move(value))
    {
    }
    Result(Error error)
        : v(std::in_place_index<1>, std::move(error))
    {
    }

    bool ok() const { return v.index() == 0; }
    explicit operator bool() const { return ok(); }

    T& value() & { return std::get<0>(v); }
    const T& value() const& { return std::get<0>(v); }
    T&& value() && { return std::get<0>(std::move(v)); }
    T* operator->() { return &value(); }
    const T* operator->() const { return &value(); }
    T& operator*() & { return value(); }
    const T& operator*() const& { return value(); }

    const Error& error() const { return std::get<1>(v); }

private:
    std::variant<T, Error> v;
};

// The outcome of an operation with nothing to return: success, or the error that stopped it.
// It has no conversion to bool on purpose: call sites say `ok()`, so none can read backwards.
class [[nodiscard]] Status final {
public:
    Status() = default;
    Status(Error error)
        : failure(std::move(error))
    {
    }

    bool ok() const { return !failure.has_value(); }

    const Error& error() const { return *failure; }

private:
    std::optional<Error> failure;
};

} // namespace vorn
