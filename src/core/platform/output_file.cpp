/*
 * Writes a file under "<name>.partial" and moves it to its final name only in commit(), so the
 * target holds either the earlier file or the whole new one. The constructor checks the name,
 * creates the folder and opens the partial stream. Callers write through stream(), or close it and
 * open partialPath() themselves. commit() then closes, syncs, renames and syncs the folder.
 * Destroying an OutputFile that was not committed deletes the partial file. saveOutputFile runs
 * that whole sequence in one call.
 */
#include "platform/output_file.h"

#include <stdexcept>
#include <system_error>

#include "platform/folders.h"

namespace tavlo::platform {

namespace fs = std::filesystem;

namespace {
// 1 MiB stream buffer, owned by buffer_. buffer_ is declared before out_, so it is destroyed after
// the stream that uses it.
constexpr std::size_t kBufferSize = 1 << 20;

void checkPlainName(const std::string& fileName) {
    const fs::path p(fileName);
    // Rejects names that would put the file somewhere else or name no file. "a/b" has a parent
    // path, "." and ".." name folders, and "" is nothing.
    if (fileName.empty() || p.has_parent_path() || p.filename() != p || fileName == "." || fileName == "..")
        throw std::invalid_argument("not a plain file name: " + fileName);
}
}  // namespace

OutputFile::OutputFile(const fs::path& folder, const std::string& fileName) {
    checkPlainName(fileName);
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec) throw std::runtime_error("cannot create the folder " + folder.string() + ": " + ec.message());
    target_ = folder / fileName;
    partial_ = folder / (fileName + ".partial");
    buffer_ = std::make_unique<char[]>(kBufferSize);
    // The buffer is installed before the file is opened and before any output is written.
    out_.rdbuf()->pubsetbuf(buffer_.get(), kBufferSize);
    out_.open(partial_, std::ios::binary | std::ios::trunc);
    if (!out_) throw std::runtime_error("cannot write " + partial_.string());
}

OutputFile::~OutputFile() {
    if (committed_) return;
    if (out_.is_open()) out_.close();
    std::error_code ec;
    fs::remove(partial_, ec);
}

void OutputFile::closeStream() {
    if (!out_.is_open()) return;
    out_.flush();
    // good() is read before close(). This catches write errors from earlier output; a failing
    // close() shows up through fail() afterwards.
    const bool good = out_.good();
    out_.close();
    if (!good || out_.fail()) throw std::runtime_error("cannot write " + partial_.string());
}

fs::path OutputFile::commit() {
    closeStream();
    syncToDisk(partial_);
    std::error_code ec;
    // rename replaces an existing target in one step. On failure the partial file stays and the
    // destructor removes it.
    fs::rename(partial_, target_, ec);
    if (ec) throw std::runtime_error("cannot save " + target_.string() + ": " + ec.message());
    // Set right after the rename, so the destructor no longer touches the file, even if the folder
    // sync below fails.
    committed_ = true;
    try {
        syncFolderToDisk(target_.parent_path());
    } catch (const std::exception&) {
        // The file is complete and in place; only the folder entry may still
        // be in the system's cache.
    }
    return target_;
}

fs::path saveOutputFile(const fs::path& folder, const std::string& fileName, std::string_view bytes) {
    OutputFile file(folder, fileName);
    // A failed write is not checked here. commit() throws from closeStream(), the destructor then
    // removes the partial file, and any earlier file of that name stays.
    file.stream().write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return file.commit();
}

}  // namespace tavlo::platform
