#pragma once
// Files written whole into a folder: documents, backups and exports.
//
// A file is never left half-written: it is written beside its final name
// ("<name>.partial"), flushed to disk, and only then renamed over the target.
// A failure removes the partial file and keeps any earlier file of that name.

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <string_view>

namespace tavlo::platform {

// A file being written into a folder.
class OutputFile {
public:
    // Creates the folder with its parents and opens "<fileName>.partial" in
    // it. fileName must be a plain file name (no folder part).
    OutputFile(const std::filesystem::path& folder, const std::string& fileName);
    // Removes the partial file unless commit() has run.
    ~OutputFile();
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    std::ostream& stream() { return out_; }
    // Where the data is being written (for writers that open the file
    // themselves; call closeStream() first).
    const std::filesystem::path& partialPath() const { return partial_; }
    void closeStream();

    // Flushes the data to disk and renames the file to its final name,
    // replacing an existing one. Returns the full path.
    std::filesystem::path commit();

private:
    std::filesystem::path target_;
    std::filesystem::path partial_;
    std::unique_ptr<char[]> buffer_;
    std::ofstream out_;
    bool committed_ = false;
};

// Writes bytes whole to folder/fileName (replacing an existing file, flushed
// to disk) and returns the full path.
std::filesystem::path saveOutputFile(const std::filesystem::path& folder, const std::string& fileName,
                                     std::string_view bytes);

}  // namespace tavlo::platform
