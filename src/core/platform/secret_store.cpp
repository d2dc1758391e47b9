/*
 * Seals bytes with AES-256-GCM under a key tied to this user and machine, and provides the
 * owner-only file helpers it relies on. derivedKey reads a 32-byte random key file that must be
 * owner-only, creating it during protect, then computes HMAC-SHA256 over a purpose label and the
 * machine identity. protect and unprotect each derive the key afresh, use it once and wipe it. A
 * sealed text is "TVS1", a 12-byte nonce, the ciphertext and a 16-byte tag. The magic is also
 * authenticated, so a changed header fails the tag check.
 */
#include "platform/secret_store.h"

#include <fcntl.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <memory>

#include "platform/machine_id.h"
#include "util/crypto.h"

namespace tavlo::platform {

namespace fs = std::filesystem;

namespace {

// Leads every sealed text and is fed to GCM as associated data, so it is covered by the tag.
constexpr std::string_view kMagic = "TVS1";
constexpr std::size_t kKeySize = 32;
// 12 bytes is GCM's standard IV length. A fresh random nonce is drawn for each protect call.
constexpr std::size_t kNonceSize = 12;
constexpr std::size_t kTagSize = 16;
// Mixed into the HMAC input. Changing it changes every derived key, so bytes sealed under the old
// label can no longer be opened.
constexpr std::string_view kKeyPurpose = "tavlo-protected-bytes-v1";

std::string systemError(const std::string& what, int err) { return what + ": " + std::strerror(err); }

// A key buffer wiped when it goes out of scope.
struct KeyBytes {
    std::array<unsigned char, kKeySize> bytes{};
    // OPENSSL_cleanse wipes the bytes in a way the compiler is not allowed to drop as a dead
    // store.
    ~KeyBytes() { OPENSSL_cleanse(bytes.data(), bytes.size()); }
};

struct FileDescriptor {
    // -1 means no descriptor, so a failed open needs no special handling before the object goes
    // out of scope.
    int fd = -1;
    ~FileDescriptor() {
        if (fd >= 0) ::close(fd);
    }
};

void writeAll(int fd, std::string_view bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        // write may take only part of the bytes; the loop continues from `done`. An interrupted
        // call is retried; any other error throws.
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            throw SecretStoreError(systemError("cannot write", errno));
        }
        done += static_cast<std::size_t>(n);
    }
}

void syncFolder(const fs::path& folder) {
    // Opening or syncing the folder can fail quietly. This only helps a rename or link already
    // done to reach the disk.
    FileDescriptor d{::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)};
    if (d.fd >= 0) ::fsync(d.fd);
}

// A new owner-only temporary file beside `file`, holding `bytes`, flushed.
fs::path writeTemporary(const fs::path& file, std::string_view bytes) {
    // For ".../key" the template is ".../key.tmp-XXXXXX" in the same folder, so the later rename
    // or link stays on one filesystem. mkstemp rewrites the X's in tmpl in place, which is why
    // tmpl is returned as the path.
    std::string tmpl = (file.parent_path() / (file.filename().string() + ".tmp-XXXXXX")).string();
    FileDescriptor f{::mkstemp(tmpl.data())};  // mode 0600
    if (f.fd < 0) throw SecretStoreError(systemError("cannot create a file in " + file.parent_path().string(), errno));
    try {
        if (::fchmod(f.fd, S_IRUSR | S_IWUSR) != 0) throw SecretStoreError(systemError("cannot protect", errno));
        writeAll(f.fd, bytes);
        if (::fsync(f.fd) != 0) throw SecretStoreError(systemError("cannot flush", errno));
    } catch (...) {
        ::unlink(tmpl.c_str());
        throw;
    }
    return tmpl;
}

std::string machineIdentity(const std::vector<fs::path>& files) {
    // An empty list from the constructor means the default identity files.
    return readMachineId(files.empty() ? defaultMachineIdFiles() : files);
}

}  // namespace

// ---- owner-only files ----

void ensureOwnerOnlyFolder(const fs::path& folder) {
    std::error_code ec;
    // The error is ignored here; the stat below decides whether a usable folder exists.
    fs::create_directories(folder, ec);
    struct stat st {};
    if (::stat(folder.c_str(), &st) != 0)
        throw SecretStoreError(systemError("cannot create " + folder.string(), errno));
    if (!S_ISDIR(st.st_mode)) throw SecretStoreError(folder.string() + " is not a folder");
    // A folder owned by another user is refused rather than changed. Permissions are set only when
    // they differ, so 0755 becomes 0700 and 0700 is left alone.
    if (st.st_uid != ::geteuid()) throw SecretStoreError(folder.string() + " belongs to another user");
    if ((st.st_mode & 0777) != 0700 && ::chmod(folder.c_str(), 0700) != 0)
        throw SecretStoreError(systemError("cannot protect " + folder.string(), errno));
}

void writeOwnerOnlyFile(const fs::path& file, std::string_view bytes) {
    ensureOwnerOnlyFolder(file.parent_path());
    const fs::path tmp = writeTemporary(file, bytes);
    if (::rename(tmp.c_str(), file.c_str()) != 0) {
        // errno is saved first because the unlink below may overwrite it. On failure the old file
        // is untouched.
        const int err = errno;
        ::unlink(tmp.c_str());
        throw SecretStoreError(systemError("cannot replace " + file.string(), err));
    }
    syncFolder(file.parent_path());
}

std::optional<std::string> readOwnerOnlyFile(const fs::path& file, std::size_t maxBytes) {
    // O_NOFOLLOW makes the open fail on a symbolic link. O_NONBLOCK keeps a FIFO from blocking the
    // open; the S_ISREG check then rejects it.
    FileDescriptor f{::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK)};
    if (f.fd < 0) {
        if (errno == ENOENT) return std::nullopt;
        throw SecretStoreError(systemError("cannot open " + file.string(), errno));
    }
    struct stat st {};
    if (::fstat(f.fd, &st) != 0) throw SecretStoreError(systemError("cannot read " + file.string(), errno));
    if (!S_ISREG(st.st_mode)) throw SecretStoreError(file.string() + " is not a regular file");
    if (st.st_uid != ::geteuid()) throw SecretStoreError(file.string() + " belongs to another user");
    // Any group or other permission bit, as in 0640, is refused.
    if ((st.st_mode & 077) != 0) throw SecretStoreError(file.string() + " is readable by other users");
    if (static_cast<std::uint64_t>(st.st_size) > maxBytes) throw SecretStoreError(file.string() + " is too large");
    std::string out;
    char buf[4096];
    for (;;) {
        const ssize_t n = ::read(f.fd, buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR) continue;
            throw SecretStoreError(systemError("cannot read " + file.string(), errno));
        }
        if (n == 0) break;
        out.append(buf, static_cast<std::size_t>(n));
        // Size is checked again while reading, because the file can grow after fstat.
        if (out.size() > maxBytes) throw SecretStoreError(file.string() + " is too large");
    }
    return out;
}

// ---- FileKeySecretStore ----

FileKeySecretStore::FileKeySecretStore(fs::path keyFile, std::vector<fs::path> machineIdFiles)
    : keyFile_(std::move(keyFile)), machineIdFiles_(std::move(machineIdFiles)) {}

// Returns the 32-byte key for this user and machine. With createWhenMissing false, used by
// unprotect, a missing, unsafe or wrong-length key file throws. With true, used by protect, such a
// file is deleted and a new random key is stored.
std::string FileKeySecretStore::derivedKey(bool createWhenMissing) {
    std::optional<std::string> userKey;
    try {
        // 4096 bounds the read. A valid key file is exactly kKeySize bytes, which is checked
        // below.
        userKey = readOwnerOnlyFile(keyFile_, 4096);
    } catch (const SecretStoreError&) {
        // A key another user could read (or not ours at all) protects nothing.
        if (!createWhenMissing) throw;
        std::error_code ec;
        fs::remove(keyFile_, ec);
    }
    // For example, a 31- or 33-byte file counts as damaged.
    if (userKey && userKey->size() != kKeySize) {
        if (!createWhenMissing) throw SecretStoreError("the protection key is damaged");
        std::error_code ec;
        fs::remove(keyFile_, ec);
        userKey.reset();
    }
    if (!userKey) {
        if (!createWhenMissing) throw SecretStoreError("no protection key on this machine");
        ensureOwnerOnlyFolder(keyFile_.parent_path());
        KeyBytes fresh;
        secureRandomBytes(fresh.bytes.data(), fresh.bytes.size());
        // The key is written whole to a temporary file first, so the key file never appears
        // half-written.
        const fs::path tmp =
            writeTemporary(keyFile_, std::string_view(reinterpret_cast<const char*>(fresh.bytes.data()), kKeySize));
        // link() never replaces: when another process made the key first, its
        // key is the one to use.
        const int rc = ::link(tmp.c_str(), keyFile_.c_str());
        const int err = errno;
        ::unlink(tmp.c_str());
        if (rc != 0 && err != EEXIST) throw SecretStoreError(systemError("cannot store the protection key", err));
        syncFolder(keyFile_.parent_path());
        // Re-read from the key file so that every process, including one that lost the link race,
        // uses the same key.
        userKey = readOwnerOnlyFile(keyFile_, 4096);
        if (!userKey || userKey->size() != kKeySize) throw SecretStoreError("the protection key is damaged");
    }

    // HMAC input is the label, a NUL separator, then the identity. With identity "abc" it is
    // "tavlo-protected-bytes-v1", NUL, "abc", keyed with the 32 user-key bytes.
    const std::string data = std::string(kKeyPurpose) + '\0' + machineIdentity(machineIdFiles_);
    KeyBytes key;
    size_t outLen = 0;
    // EVP_Q_mac is a one-shot HMAC that returns null on failure. The output length must also be
    // exactly 32.
    const bool ok = EVP_Q_mac(nullptr, "HMAC", nullptr, "SHA256", nullptr, userKey->data(), userKey->size(),
                              reinterpret_cast<const unsigned char*>(data.data()), data.size(), key.bytes.data(),
                              key.bytes.size(), &outLen) != nullptr &&
                    outLen == kKeySize;
    OPENSSL_cleanse(userKey->data(), userKey->size());
    if (!ok) throw SecretStoreError("cannot derive the protection key");
    // The caller receives the key as a std::string and wipes it after use.
    return std::string(reinterpret_cast<const char*>(key.bytes.data()), kKeySize);
}

namespace {

using CipherContext = std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)>;

CipherContext newContext() {
    CipherContext ctx(EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free);
    if (!ctx) throw SecretStoreError("cannot start the cipher");
    return ctx;
}

const unsigned char* bytesOf(std::string_view s) { return reinterpret_cast<const unsigned char*>(s.data()); }

}  // namespace

std::string FileKeySecretStore::protect(std::string_view plain) {
    std::string key = derivedKey(true);
    std::array<unsigned char, kNonceSize> nonce{};
    secureRandomBytes(nonce.data(), nonce.size());
    // Layout so far: the 4 magic bytes, then the 12 nonce bytes. The ciphertext and tag are
    // appended below.
    std::string out(kMagic);
    out.append(reinterpret_cast<const char*>(nonce.data()), nonce.size());
    std::string cipher(plain.size(), '\0');
    std::array<unsigned char, kTagSize> tag{};
    int len = 0, tail = 0;
    CipherContext ctx = newContext();
    // Inputs of 2^30 bytes or more are refused, which keeps sizes within OpenSSL's int lengths.
    const bool ok =
        plain.size() < (1u << 30) && EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1 &&
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, kNonceSize, nullptr) == 1 &&
        EVP_EncryptInit_ex(ctx.get(), nullptr, nullptr, bytesOf(key), nonce.data()) == 1 &&
        EVP_EncryptUpdate(ctx.get(), nullptr, &len, bytesOf(kMagic), static_cast<int>(kMagic.size())) == 1 &&
        EVP_EncryptUpdate(ctx.get(), reinterpret_cast<unsigned char*>(cipher.data()), &len, bytesOf(plain),
                          static_cast<int>(plain.size())) == 1 &&
        EVP_EncryptFinal_ex(ctx.get(), reinterpret_cast<unsigned char*>(cipher.data()) + len, &tail) == 1 &&
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, kTagSize, tag.data()) == 1;
    OPENSSL_cleanse(key.data(), key.size());
    if (!ok) throw SecretStoreError("cannot protect the bytes");
    // GCM does not pad, so len + tail equals plain.size(); the resize keeps the length exact.
    cipher.resize(static_cast<std::size_t>(len + tail));
    out += cipher;
    out.append(reinterpret_cast<const char*>(tag.data()), tag.size());
    return out;
}

std::string FileKeySecretStore::unprotect(std::string_view sealed) {
    // The minimum is 4 + 12 + 16 = 32 bytes. An empty plain seals to exactly that, with no
    // ciphertext.
    if (sealed.size() < kMagic.size() + kNonceSize + kTagSize || sealed.substr(0, kMagic.size()) != kMagic)
        throw SecretStoreError("not protected bytes of this program");
    // Never creates a key: without a usable key file, unprotect throws instead of sealing under a
    // new one.
    std::string key = derivedKey(false);
    const std::string_view nonce = sealed.substr(kMagic.size(), kNonceSize);
    const std::string_view cipher =
        sealed.substr(kMagic.size() + kNonceSize, sealed.size() - kMagic.size() - kNonceSize - kTagSize);
    std::array<unsigned char, kTagSize> tag{};
    std::memcpy(tag.data(), sealed.data() + sealed.size() - kTagSize, kTagSize);
    std::string plain(cipher.size(), '\0');
    int len = 0, tail = 0;
    CipherContext ctx = newContext();
    const bool ok =
        cipher.size() < (1u << 30) &&
        EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1 &&
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, kNonceSize, nullptr) == 1 &&
        EVP_DecryptInit_ex(ctx.get(), nullptr, nullptr, bytesOf(key), bytesOf(nonce)) == 1 &&
        EVP_DecryptUpdate(ctx.get(), nullptr, &len, bytesOf(kMagic), static_cast<int>(kMagic.size())) == 1 &&
        EVP_DecryptUpdate(ctx.get(), reinterpret_cast<unsigned char*>(plain.data()), &len, bytesOf(cipher),
                          static_cast<int>(cipher.size())) == 1 &&
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, kTagSize, tag.data()) == 1 &&
        EVP_DecryptFinal_ex(ctx.get(), reinterpret_cast<unsigned char*>(plain.data()) + len, &tail) == 1;
    OPENSSL_cleanse(key.data(), key.size());
    if (!ok) {
        // Bytes decrypted before the tag check failed are not authentic; they are wiped rather
        // than returned.
        OPENSSL_cleanse(plain.data(), plain.size());
        throw SecretStoreError("the protected bytes were made for another user or machine, or were changed");
    }
    plain.resize(static_cast<std::size_t>(len + tail));
    return plain;
}

}  // namespace tavlo::platform
