#pragma once
// Pieces shared by the backup writer, the restore reader and their tests.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tavlo::backup_detail {

// A product-picture key of a backup: the decimal text of a product id (ASCII
// digits only, at most 18 of them). Anything else gives none, so no file
// name is ever made from other text.
std::optional<std::int64_t> pictureKeyId(std::string_view key);

}  // namespace tavlo::backup_detail
