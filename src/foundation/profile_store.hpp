#pragma once

#include <filesystem>
#include <optional>

#include "foundation/profile.hpp"

namespace cantaro {

// Reads and writes the learner profile at a path fixed at construction; caches
// nothing. The profile's own errors pass through unchanged.
class ProfileStore {
public:
    // An absent or empty path means default_profile_path(), decided now.
    explicit ProfileStore(const std::optional<std::filesystem::path>& path = std::nullopt);

    const std::filesystem::path& path() const { return path_; }
    // Whether anything exists at the path, a directory included.
    bool exists() const;
    LearnerProfile load() const;
    void save(const LearnerProfile& profile) const;

private:
    std::filesystem::path path_;
};

}  // namespace cantaro
