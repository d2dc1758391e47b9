#include "sync/device_code.h"

#include <openssl/evp.h>

#include <array>
#include <stdexcept>
#include <string_view>

#include "platform/machine_id.h"
#include "util/crypto.h"

namespace tavlo {

std::string deviceCode(const std::vector<std::filesystem::path>& machineIdFiles) {
    const std::string id =
        platform::readMachineId(machineIdFiles.empty() ? platform::defaultMachineIdFiles() : machineIdFiles);
    // Keyed by the program's own purpose, so the code says nothing about the
    // machine's identity and differs from what any other program derives.
    constexpr std::string_view purpose = "tavlo-cloud-device-code";
    std::array<unsigned char, 32> out{};
    size_t len = 0;
    if (!EVP_Q_mac(nullptr, "HMAC", nullptr, "SHA256", nullptr, purpose.data(), purpose.size(),
                   reinterpret_cast<const unsigned char*>(id.data()), id.size(), out.data(), out.size(), &len) ||
        len != out.size())
        throw std::runtime_error("cannot derive the device code");
    return toHex(out.data(), out.size());
}

}  // namespace tavlo
