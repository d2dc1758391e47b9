#pragma once
// Where the program keeps its files on this machine.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace tavlo::platform {

// Reads one environment variable; none when it is not set.
using EnvLookup = std::function<std::optional<std::string>(const std::string&)>;

// The real process environment.
EnvLookup processEnvironment();

// The data folder: $APPDATA/Korvel/Data when APPDATA is set; otherwise
// $XDG_DATA_HOME/Korvel/Data (an unset, empty or relative XDG_DATA_HOME means
// $HOME/.local/share); without HOME, the working directory takes its place.
// Variables that are set but empty count as not set.
std::filesystem::path dataFolder(const EnvLookup& env, const std::filesystem::path& workingDir);

// The documents (output) folder where backups, exports and documents are
// saved: $USERPROFILE/Documents/Korvel when USERPROFILE is set; otherwise the
// XDG documents folder + /Korvel. The XDG documents folder is
// $XDG_DOCUMENTS_DIR when it is an absolute path, else the XDG_DOCUMENTS_DIR
// line of user-dirs.dirs in $XDG_CONFIG_HOME (default $HOME/.config), else
// $HOME/Documents; without HOME, the working directory takes its place.
// Variables that are set but empty count as not set. Nothing is created.
std::filesystem::path documentsFolder(const EnvLookup& env, const std::filesystem::path& workingDir);

// The documents folder of this process (its environment and working directory).
std::filesystem::path documentsFolderForThisProcess();

// Flushes a written file's data to the disk, then the folder that holds it
// (so that a rename into it survives a power cut). Throws
// std::runtime_error when the system refuses.
void syncToDisk(const std::filesystem::path& file);
void syncFolderToDisk(const std::filesystem::path& folder);

// The older database files to carry over, in the order they are tried: beside
// the executable, in its "data" sub-folder, in the working directory.
std::vector<std::filesystem::path> legacyDatabaseFiles(const std::filesystem::path& executableDir,
                                                       const std::filesystem::path& workingDir);

// Folder of the running executable (empty when it cannot be found).
std::filesystem::path executableDir();

// The cloud session file: $APPDATA/Korvel/cloud.session when APPDATA is set;
// otherwise $XDG_CONFIG_HOME/Korvel/cloud.session (an unset, empty or relative
// XDG_CONFIG_HOME means $HOME/.config); without HOME, the working directory
// takes its place. Nothing is created.
std::filesystem::path cloudSessionFile(const EnvLookup& env, const std::filesystem::path& workingDir);

}  // namespace tavlo::platform
