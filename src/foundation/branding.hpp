#pragma once

#include <filesystem>
#include <string_view>

namespace cantaro {

inline constexpr std::string_view APP_NAME = "Cantaro";
// The product's word for its directories and its logger.
inline constexpr std::string_view APP_SLUG = "cantaro";
inline constexpr std::string_view APP_ID = "org.cantaro.Cantaro";
// The directory word of the product's former name; its per-user files are still used.
inline constexpr std::string_view LEGACY_APP_SLUG = "harwick-controller";

// The file a reader of a per-user file is to use, read and write: `current`
// when anything exists there, else `legacy` when it is a regular file, else
// `current`. Symbolic links are followed; a file-system failure answers `current`.
std::filesystem::path existing_legacy_file(const std::filesystem::path& current,
                                           const std::filesystem::path& legacy);

}  // namespace cantaro
