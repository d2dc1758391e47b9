/*
 * Returns the machine's identity as text: the trimmed first non-blank line of the first listed
 * file that has one, else "host:" plus the host name, else empty text.
 */
#include "platform/machine_id.h"

#include <unistd.h>

#include <fstream>

namespace tavlo::platform {

std::vector<std::filesystem::path> defaultMachineIdFiles() { return {"/etc/machine-id", "/var/lib/dbus/machine-id"}; }

std::string readMachineId(const std::vector<std::filesystem::path>& files) {
    for (const auto& file : files) {
        std::ifstream in(file);
        std::string line;
        // A missing or unreadable file leaves `in` failed, so the loop moves on to the next file;
        // blank or whitespace-only lines are skipped. Example: "  abc\r" gives "abc".
        while (in && std::getline(in, line)) {
            const auto first = line.find_first_not_of(" \t\r");
            if (first == std::string::npos) continue;
            const auto last = line.find_last_not_of(" \t\r");
            return line.substr(first, last - first + 1);
        }
    }
    char host[256] = {};
    // One byte less than the zeroed buffer is passed, so a truncated host name still ends in NUL.
    if (gethostname(host, sizeof host - 1) == 0 && host[0] != '\0') return std::string("host:") + host;
    return {};
}

}  // namespace tavlo::platform
