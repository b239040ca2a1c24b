#include "foundation/branding.hpp"

#include <optional>
#include <system_error>

namespace cantaro {
namespace {

namespace fs = std::filesystem;

// Missing entries, non-directory components and link loops count as absence
// (not_found); any other failure to examine the path is nullopt.
std::optional<fs::file_status> examine(const fs::path& path) {
    std::error_code error;
    const fs::file_status status = fs::status(path, error);
    // A missing entry comes back as not_found with its error code set.
    if (status.type() == fs::file_type::not_found || error == std::errc::too_many_symbolic_link_levels) {
        return fs::file_status(fs::file_type::not_found);
    }
    if (error) {
        return std::nullopt;
    }
    return status;
}

}  // namespace

std::filesystem::path existing_legacy_file(const std::filesystem::path& current,
                                           const std::filesystem::path& legacy) {
    const auto current_status = examine(current);
    if (!current_status || fs::exists(*current_status)) {
        return current;
    }
    const auto legacy_status = examine(legacy);
    return legacy_status && fs::is_regular_file(*legacy_status) ? legacy : current;
}

}  // namespace cantaro
