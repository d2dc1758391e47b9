// Bytes protected for the current user and machine, and owner-only files.

#include "platform/secret_store.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "platform/machine_id.h"
#include "support/temp_env.h"
#include "sync/device_code.h"

namespace tavlo::test {
namespace {

namespace fs = std::filesystem;

// Each Machine writes the given identity, followed by a newline, into a machine-id file inside its
// own temporary folder. A store can be pointed at that file, so two Machines with different
// identities act as two hosts.
struct Machine {
    TempDir dir;
    fs::path idFile = dir.path() / "machine-id";
    explicit Machine(const std::string& id = "4a5b6c7d8e9f00112233445566778899") {
        std::ofstream(idFile) << id << "\n";
    }
};

TEST(SecretStore, RoundTripInAnOwnerOnlyKeyFile) {
    Machine m;
    const fs::path key = m.dir.path() / "deep" / "Korvel" / "cloud.key";
    platform::FileKeySecretStore store(key, {m.idFile});
    const std::string plain = "{\"access_token\":\"abc\"} and some Arabic: جلسة";
    const std::string sealed = store.protect(plain);
    EXPECT_EQ(sealed.find("access_token"), std::string::npos);
    EXPECT_NE(store.protect(plain), sealed);  // a fresh nonce every time
    EXPECT_EQ(store.unprotect(sealed), plain);
    // The empty string must round-trip as well, not be refused.
    EXPECT_EQ(store.unprotect(store.protect("")), "");
    EXPECT_EQ(modeOf(key), 0600u);
    EXPECT_EQ(modeOf(key.parent_path()), 0700u);
    // The key file holds exactly 32 bytes, whatever was sealed.
    EXPECT_EQ(fs::file_size(key), 32u);
    // Another store object over the same key reads it.
    EXPECT_EQ(platform::FileKeySecretStore(key, {m.idFile}).unprotect(sealed), plain);
}

// Every case below must end in SecretStoreError, and that error's text must not contain the word
// "secret", which is the sealed plaintext.
TEST(SecretStore, RefusesWhatItCannotVouchFor) {
    Machine m;
    const fs::path key = m.dir.path() / "cloud.key";
    platform::FileKeySecretStore store(key, {m.idFile});
    const std::string sealed = store.protect("secret");

    std::string flipped = sealed;
    // Only the lowest bit of the middle byte changes: for a sealed string of length n, that is
    // index n/2.
    flipped[sealed.size() / 2] ^= 0x01;
    // A second Machine has a different identity and its own folder, so its folder can also hold
    // keys the first store never made.
    Machine other("ffffffffffffffffffffffffffffffff");
    const struct {
        const char* name;
        std::function<std::string()> attempt;
    } cases[] = {
        {"changed byte", [&] { return store.unprotect(flipped); }},
        {"cut short", [&] { return store.unprotect(sealed.substr(0, 10)); }},
        {"not sealed", [&] { return store.unprotect("secret"); }},
        {"other machine", [&] { return platform::FileKeySecretStore(key, {other.idFile}).unprotect(sealed); }},
        {"other key",
         [&] {
             // This store uses the same machine identity but a key file in another folder. Its
             // protect call creates a different key, so the failure comes from the key alone.
             platform::FileKeySecretStore fresh(other.dir.path() / "cloud.key", {m.idFile});
             fresh.protect("x");
             return fresh.unprotect(sealed);
         }},
        {"no key yet",
         [&] { return platform::FileKeySecretStore(other.dir.path() / "none.key", {m.idFile}).unprotect(sealed); }},
    };
    // SCOPED_TRACE tags any failure inside the loop with the case name.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        try {
            c.attempt();
            // Reaching this line means the attempt returned plaintext instead of throwing.
            ADD_FAILURE() << "unprotected";
        } catch (const platform::SecretStoreError& e) {
            EXPECT_EQ(std::string(e.what()).find("secret"), std::string::npos);
        }
    }
}

// The key is made readable by group and others after sealing.
TEST(SecretStore, KeyOthersCouldReadIsNotUsed) {
    Machine m;
    const fs::path key = m.dir.path() / "cloud.key";
    platform::FileKeySecretStore store(key, {m.idFile});
    const std::string sealed = store.protect("secret");
    ::chmod(key.c_str(), 0644);
    // Unprotect refuses the key because of its mode, even though the bytes are unchanged.
    EXPECT_THROW(store.unprotect(sealed), platform::SecretStoreError);
    // Protecting again makes a new private key; the old bytes stay unreadable.
    const std::string resealed = store.protect("secret");
    // Protect has replaced the loose key with a new owner-only one.
    EXPECT_EQ(modeOf(key), 0600u);
    EXPECT_EQ(store.unprotect(resealed), "secret");
    // The first sealed value stays unreadable because the key it was sealed with is gone.
    EXPECT_THROW(store.unprotect(sealed), platform::SecretStoreError);
}

// The folders a/b do not exist yet, so the first write must create both.
TEST(OwnerOnlyFiles, WriteReplacesWholeAndReadChecksTheFile) {
    TempDir d;
    const fs::path folder = d.path() / "a" / "b";
    const fs::path file = folder / "f.bin";
    platform::writeOwnerOnlyFile(file, "first");
    // The second payload is built with an explicit length of 8, so the embedded NUL and the
    // trailing x are both kept. It replaces "first" completely rather than being appended.
    platform::writeOwnerOnlyFile(file, std::string("second\0x", 8));
    EXPECT_EQ(platform::readOwnerOnlyFile(file, 100), std::string("second\0x", 8));
    EXPECT_EQ(modeOf(file), 0600u);
    EXPECT_EQ(modeOf(folder), 0700u);
    EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 1);  // no temporary left

    // A missing file gives a result that tests false rather than an error.
    EXPECT_FALSE(platform::readOwnerOnlyFile(folder / "missing", 100));
    // The second argument is a byte limit, and the stored file is 8 bytes.
    EXPECT_THROW(platform::readOwnerOnlyFile(file, 4), platform::SecretStoreError);  // too large
    fs::create_symlink(file, folder / "link");
    // A symbolic link is refused even though its target is a valid 0600 file.
    EXPECT_THROW(platform::readOwnerOnlyFile(folder / "link", 100), platform::SecretStoreError);
    ::chmod(file.c_str(), 0640);
    // A group-readable mode such as 0640 is enough for readOwnerOnlyFile to refuse the file.
    EXPECT_THROW(platform::readOwnerOnlyFile(file, 100), platform::SecretStoreError);

    // A loose existing folder is tightened.
    const fs::path loose = d.path() / "loose";
    fs::create_directories(loose);
    ::chmod(loose.c_str(), 0755);
    // ensureOwnerOnlyFolder narrows the mode of a folder that already exists; it does not only act
    // on new ones.
    platform::ensureOwnerOnlyFolder(loose);
    EXPECT_EQ(modeOf(loose), 0700u);
}

// readMachineId tries the paths in order and uses the first one it can read, so the missing path
// at the front is skipped.
TEST(MachineIdentity, FirstReadableFileAndDeviceCode) {
    Machine a("4a5b6c7d8e9f00112233445566778899");
    Machine b("00000000000000000000000000000001");
    EXPECT_EQ(platform::readMachineId({a.dir.path() / "missing", a.idFile}), "4a5b6c7d8e9f00112233445566778899");
    EXPECT_FALSE(platform::readMachineId({a.dir.path() / "missing"}).empty());  // the host name stands in

    // The device code is 64 lowercase hex characters. It does not contain the identity, stays the
    // same on repeat calls, and differs between identities. Called with no argument, it still
    // returns 64 characters.
    const std::string code = deviceCode({a.idFile});
    EXPECT_EQ(code.size(), 64u);
    EXPECT_EQ(code.find_first_not_of("0123456789abcdef"), std::string::npos);
    EXPECT_EQ(code.find("4a5b6c7d8e9f"), std::string::npos);  // never the identity itself
    EXPECT_EQ(deviceCode({a.idFile}), code);                  // stable
    EXPECT_NE(deviceCode({b.idFile}), code);
    EXPECT_EQ(deviceCode().size(), 64u);
}

}  // namespace
}  // namespace tavlo::test
