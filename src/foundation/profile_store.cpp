/*
 * Adds one remembered fact to the profile's own reading and writing: whether the last load failed
 * on something that exists at the path. Loading sets or clears that flag, and saving consults it,
 * so an unreadable file is kept aside before the new profile takes its place.
 */
#include "foundation/profile_store.hpp"

#include <chrono>
#include <system_error>

#include "foundation/app_logging.hpp"
#include "foundation/atomic_file.hpp"
#include "foundation/exceptions.hpp"
#include "foundation/paths.hpp"

namespace cantaro {

ProfileStore::ProfileStore(const std::optional<std::filesystem::path>& path)
    : path_(path && !path->empty() ? *path : default_profile_path()) {}

bool ProfileStore::exists() const {
    std::error_code error;
    return std::filesystem::exists(path_, error);
}

LearnerProfile ProfileStore::load() const {
    try {
        LearnerProfile profile = LearnerProfile::load(path_);
        unread_file_present_ = false;
        return profile;
    } catch (const ControllerError&) {
        // With nothing at the path there is nothing to preserve, so the failure alone does not set
        // the flag.
        unread_file_present_ = exists();
        throw;
    }
}

void ProfileStore::save(const LearnerProfile& profile) const {
    if (unread_file_present_) {
        try {
            if (const auto aside = keep_file_aside(path_, std::chrono::system_clock::now())) {
                LOGGER->warn("Kept the unreadable learner profile {} as {}", path_.string(), aside->string());
            }
        } catch (const std::filesystem::filesystem_error& error) {
            std::throw_with_nested(PersistenceError(
                "Your settings could not be saved (the unreadable " + shown_file_name(path_) +
                    " could not be kept aside: " + error.code().message() + ").",
                error.code()));
        }
        // Cleared after the file is aside: a throw above leaves the flag set, and the next save
        // tries again.
        unread_file_present_ = false;
    }
    profile.save(path_);
}

}  // namespace cantaro
