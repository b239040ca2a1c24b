#pragma once

#include <zip.h>

#include <cstdint>
#include <exception>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace cantaro::practice::musicxml {

// The wrapping practice callers use: a ResourceError.
std::exception_ptr resource_error(const std::string& message);

// How a caller words archive failures. Patterns may use "{archive}" (the
// file's name, empty for bytes in memory), "{member}", "{reason}" (the ZIP
// library's words) and "{limit}" (the member size cap).
struct ZipWording {
    std::string_view unopenable;
    std::string_view missing_member;
    std::string_view unreadable_member;
    std::string_view oversized_member;
    std::string_view damaged_member;
    std::exception_ptr (*error)(const std::string& message) = resource_error;
};

// A read-only ZIP archive, closed on destruction. Member reads are capped as
// they are inflated: an archive's declared sizes are not trusted.
class ZipArchive {
public:
    static ZipArchive open_file(const std::filesystem::path& path, const ZipWording& wording);
    // The bytes must outlive the archive; `name` names it in messages.
    static ZipArchive open_bytes(std::string_view bytes, const ZipWording& wording, std::string name = "");

    // Names in the archive's own order.
    std::vector<std::string> member_names() const;
    std::optional<std::uint64_t> locate(std::string_view name) const;
    std::string read(std::uint64_t index, std::uint64_t max_bytes) const;
    std::string read(std::string_view name, std::uint64_t max_bytes) const;

private:
    ZipArchive(std::string source, const ZipWording& wording)
        : source_(std::move(source)), wording_(wording) {}
    [[noreturn]] void fail(std::string_view pattern, std::string_view member, std::string_view reason,
                           std::uint64_t limit = 0) const;

    std::unique_ptr<zip_t, decltype(&zip_discard)> archive_{nullptr, &zip_discard};
    std::string source_;
    ZipWording wording_;
};

}  // namespace cantaro::practice::musicxml
