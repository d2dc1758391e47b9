#pragma once
// deviceCode: the identifier of this computer sent at every sign-in. It stays
// the same across sign-ins and installations on one computer, and is derived
// (a keyed hash) from the machine's identity, never the identity itself.

#include <filesystem>
#include <string>
#include <vector>

namespace tavlo {

// 64 lower-case hex digits. machineIdFiles: where the machine's identity is
// read (empty: the system's own files).
std::string deviceCode(const std::vector<std::filesystem::path>& machineIdFiles = {});

}  // namespace tavlo
