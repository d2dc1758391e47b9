#pragma once
// What backups and exports share: the progress callback of long data work,
// file names made of a time, and the whole-file writing of platform/output_file.

#include <cstdint>
#include <functional>
#include <string>

#include "platform/output_file.h"

namespace tavlo {

// Rows done out of rows total, called now and then during long work so that
// a screen can show a progress bar. May be empty.
using DataProgress = std::function<void(std::int64_t done, std::int64_t total)>;

// Local ISO-8601 text made fit for a file name: every ":" becomes "-" and
// everything from the first "." is dropped (2025-03-14T09-26-53).
std::string fileNameTime(const std::string& localIso);

}  // namespace tavlo
