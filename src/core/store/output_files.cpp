/*
 * Turns local ISO time text into a form fit for file names.
 */
#include "store/output_files.h"

namespace tavlo {

std::string fileNameTime(const std::string& localIso) {
    std::string s = localIso.substr(0, localIso.find('.'));
    for (char& c : s)
        if (c == ':') c = '-';
    return s;
}

}  // namespace tavlo
