#pragma once

#include <filesystem>
#include <optional>

#include "foundation/profile.hpp"

namespace cantaro {

// Reads and writes the learner profile at a path fixed at construction; caches
// no profile. The profile's own errors pass through unchanged.
class ProfileStore {
public:
    // An absent or empty path means default_profile_path(), decided now.
    explicit ProfileStore(const std::optional<std::filesystem::path>& path = std::nullopt);

    const std::filesystem::path& path() const { return path_; }
    // Whether anything exists at the path, a directory included.
    bool exists() const;
    LearnerProfile load() const;
    // A file that the last load could not read is first kept aside (see
    // keep_file_aside), so that the save does not destroy it; when that is
    // impossible the save fails with PersistenceError and leaves it in place.
    void save(const LearnerProfile& profile) const;

private:
    std::filesystem::path path_;
    // What the last load found; the store is shared as const by its users.
    mutable bool unread_file_present_ = false;
};

}  // namespace cantaro
