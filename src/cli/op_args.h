#pragma once
// Typed access to the "args" object of an exec request. A missing required
// argument or one of the wrong JSON type fails with ArgumentError, which the
// dispatcher reports as an error of kind "Error".

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>

#include "util/json.h"

namespace tavlo::cli {

class ArgumentError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class OpArgs {
public:
    explicit OpArgs(const Json& args) : args_(args) {}

    bool has(const std::string& key) const;
    const Json& raw(const std::string& key) const;  // required, any type

    std::string text(const std::string& key) const;
    std::optional<std::string> optText(const std::string& key) const;
    std::int64_t integer(const std::string& key) const;
    std::optional<std::int64_t> optInteger(const std::string& key) const;
    double number(const std::string& key) const;
    std::optional<double> optNumber(const std::string& key) const;
    bool boolean(const std::string& key) const;
    std::optional<bool> optBoolean(const std::string& key) const;

private:
    const Json& args_;
};

}  // namespace tavlo::cli
