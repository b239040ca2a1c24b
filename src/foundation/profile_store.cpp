#include "foundation/profile_store.hpp"

#include <system_error>

namespace cantaro {

ProfileStore::ProfileStore(const std::optional<std::filesystem::path>& path)
    : path_(path && !path->empty() ? *path : default_profile_path()) {}

bool ProfileStore::exists() const {
    std::error_code error;
    return std::filesystem::exists(path_, error);
}

LearnerProfile ProfileStore::load() const {
    return LearnerProfile::load(path_);
}

void ProfileStore::save(const LearnerProfile& profile) const {
    profile.save(path_);
}

}  // namespace cantaro
