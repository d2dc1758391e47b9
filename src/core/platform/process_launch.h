#pragma once
// Starting helper programs (the default-handler opener, the file manager's
// D-Bus call, the headless browser). A program is always started with an
// argument vector, never through a shell, so no text that reaches an
// argument can change what runs.

#include <chrono>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/folders.h"

namespace tavlo::platform {

// A program could not be started at all (not found, not executable, no
// resources). The message names the program and the system's reason.
class ProcessStartError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The first executable file called `name` in the folders of PATH (as given
// by env); none when there is none. A name with a "/" is not searched.
std::optional<std::filesystem::path> findOnPath(const std::string& name, const EnvLookup& env);

// Starts argv[0] (looked up on PATH when it has no "/") with the arguments
// argv[1..] in a session of its own, standard input, output and error on
// /dev/null, and does not wait for it: a helper thread reaps it when it ends,
// so no zombie is left. Throws ProcessStartError when it cannot be started.
void startDetached(const std::vector<std::string>& argv);

struct ProcessOutcome {
    bool timedOut = false;  // killed (with its whole process group) after the time limit
    bool exited = false;    // ended by exit(); exitCode is valid
    int exitCode = -1;
};

// Runs argv (looked up on PATH when argv[0] has no "/") in a process group of
// its own with standard input, output and error on /dev/null, and waits for
// it at most `limit`; after that the whole group is killed. Throws
// ProcessStartError when it cannot be started.
ProcessOutcome runAndWait(const std::vector<std::string>& argv, std::chrono::milliseconds limit);

}  // namespace tavlo::platform
