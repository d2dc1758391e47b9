#pragma once
// The identity of this computer as the system keeps it.

#include <filesystem>
#include <string>
#include <vector>

namespace tavlo::platform {

// The files that hold the machine's identity, tried in order.
std::vector<std::filesystem::path> defaultMachineIdFiles();

// The first non-blank line of the first readable file of `files`, trimmed;
// the host name when none has one; empty text when even that is missing.
// Callers must never show or send this text as it is: derive from it.
std::string readMachineId(const std::vector<std::filesystem::path>& files);

}  // namespace tavlo::platform
