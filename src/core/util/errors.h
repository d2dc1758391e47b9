#pragma once
// The error kinds of the program. Business rules raise InvalidInputError (the
// inputs are wrong in themselves) or InvalidStateError (stored data forbids the
// operation), each carrying the one user-facing message; screens show what()
// alone.

#include <stdexcept>
#include <string>

namespace tavlo {

class InvalidInputError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class InvalidStateError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// SQLite refused a statement; the message is SQLite's own.
class DatabaseError : public std::runtime_error {
public:
    DatabaseError(const std::string& message, int code = 0)
        : std::runtime_error(message), code_(code) {}
    int code() const { return code_; }

private:
    int code_;
};

// The cloud service answered with an error code ("NOT_LINKED", "SERVER_ERROR", ...).
class CloudApiException : public std::runtime_error {
public:
    explicit CloudApiException(std::string code, const std::string& message = {})
        : std::runtime_error(message.empty() ? code : message), code_(std::move(code)) {}
    const std::string& code() const { return code_; }

private:
    std::string code_;
};

}  // namespace tavlo
