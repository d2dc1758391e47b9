#pragma once
// Protecting bytes for the current user of this machine (the cloud session).
//
// SecretStore is the interface the session store works through; tests give it
// a fake. FileKeySecretStore seals the bytes with AES-256-GCM under a key made
// from a random per-user key, kept in an owner-only file, and the machine's
// identity: another user cannot read the key, and a copy of the sealed bytes
// and the key file is unreadable on another machine.

#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace tavlo::platform {

// Protection or unprotection failed. The message never holds the bytes.
class SecretStoreError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class SecretStore {
public:
    virtual ~SecretStore() = default;
    // The sealed form of `plain`; throws SecretStoreError.
    virtual std::string protect(std::string_view plain) = 0;
    // The plain bytes of a sealed text made by protect on this machine for
    // this user; throws SecretStoreError for anything else.
    virtual std::string unprotect(std::string_view sealed) = 0;
};

class FileKeySecretStore : public SecretStore {
public:
    // keyFile holds the per-user key (32 random bytes), made on the first
    // protect. machineIdFiles: where the machine's identity is read.
    explicit FileKeySecretStore(std::filesystem::path keyFile, std::vector<std::filesystem::path> machineIdFiles = {});

    std::string protect(std::string_view plain) override;
    std::string unprotect(std::string_view sealed) override;

    const std::filesystem::path& keyFile() const { return keyFile_; }

private:
    std::string derivedKey(bool createWhenMissing);

    std::filesystem::path keyFile_;
    std::vector<std::filesystem::path> machineIdFiles_;
};

// ---- owner-only files ----

// Creates the folder with its parents when missing and leaves it readable by
// its owner only (0700). Throws SecretStoreError when it cannot.
void ensureOwnerOnlyFolder(const std::filesystem::path& folder);

// Writes the whole file as owner-only (0600) through a temporary file in the
// same folder, flushed to the disk and renamed over the old one; the folder is
// made owner-only first. Throws SecretStoreError; the old file then stays.
void writeOwnerOnlyFile(const std::filesystem::path& file, std::string_view bytes);

// The bytes of a file that is a regular file (not a link), owned by this user
// and readable by nobody else, and at most maxBytes long. None when it does
// not exist; throws SecretStoreError for any other failure.
std::optional<std::string> readOwnerOnlyFile(const std::filesystem::path& file, std::size_t maxBytes);

}  // namespace tavlo::platform
