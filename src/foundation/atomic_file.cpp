/*
 * Reads whole files with an optional size limit and replaces files so that a reader sees either
 * the old or the new contents. A save settles the real target, clears left-overs of dead writers,
 * fills a locked temporary file in the same directory, syncs it and renames it over the target.
 * The lock tells other savers that a temporary file is still in use, and the naming scheme tells
 * them which files belong to a target. An unreadable file can be moved to a time-stamped name
 * instead of being overwritten.
 */
#include "foundation/atomic_file.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <ctime>
#include <string>
#include <utility>

#include "foundation/file_descriptor.hpp"

namespace cantaro {
namespace {

// The rename carries this mode over to the target, so a saved file is open to its owner only,
// whatever mode the replaced file had.
constexpr mode_t OWNER_ONLY_MODE = 0600;
constexpr int MAX_NAME_ATTEMPTS = 100;
// Links followed from a save's target to its file, as many as the kernel follows.
constexpr int MAX_SYMBOLIC_LINK_HOPS = 40;
constexpr std::size_t READ_CHUNK_BYTES = 65536;
constexpr std::string_view TEMPORARY_SUFFIX = ".tmp";
constexpr std::string_view UNREADABLE_INFIX = ".unreadable-";
// The unique part of a temporary name: process id, clock stamp and counter.
constexpr int UNIQUE_PART_NUMBERS = 3;

// Gives "not a regular file" an error code of its own, since errno has none that says this. The
// category has a single condition, so the message ignores the number.
class FileKindCategory final : public std::error_category {
public:
    const char* name() const noexcept override { return "file kind"; }
    std::string message(int /*condition*/) const override { return "not a regular file"; }
};

// Reads errno at the time of the call, so nothing that may change errno can come between the
// failed system call and this one.
std::system_error os_error(const std::string& what) {
    return {errno, std::generic_category(), what};
}

// For "a.json" this gives ".a.json.": the leading dot hides the file, and the trailing one
// separates the name from the unique part.
std::string temporary_prefix(const std::filesystem::path& target) {
    std::string prefix = target.filename().string();
    prefix.insert(prefix.begin(), '.');
    prefix.push_back('.');
    return prefix;
}

std::filesystem::path unique_temporary_path(const std::filesystem::path& target) {
    static std::atomic<unsigned long> counter{0};
    const auto stamp = std::chrono::steady_clock::now().time_since_epoch().count();
    // Process 42 saving "a.json" at stamp 900 gets ".a.json.42-900-0.tmp". The counter keeps two
    // threads apart that read the same stamp.
    const std::string unique =
        std::to_string(::getpid()) + "-" + std::to_string(stamp) + "-" + std::to_string(counter.fetch_add(1));
    return target.parent_path() / (temporary_prefix(target) + unique + std::string(TEMPORARY_SUFFIX));
}

// Exactly the names unique_temporary_path gives for this target.
bool is_temporary_name_of(const std::string& name, const std::filesystem::path& target) {
    const std::string prefix = temporary_prefix(target);
    // The length test keeps prefix and suffix from sharing a dot: for target "a", the name
    // ".a.tmp" begins with ".a." and ends with ".tmp", but its 6 characters are fewer than 3 + 4.
    // Without the test the subtraction below would wrap round.
    if (!name.starts_with(prefix) || !name.ends_with(TEMPORARY_SUFFIX) ||
        name.size() <= prefix.size() + TEMPORARY_SUFFIX.size()) {
        return false;
    }
    const std::string_view unique =
        std::string_view(name).substr(prefix.size(), name.size() - prefix.size() - TEMPORARY_SUFFIX.size());
    // Counts runs of digits parted by single dashes. "42-900-0" ends inside its third number and
    // is accepted; "42--0" fails at the second dash, "42-900-" ends outside a number, and "42-900"
    // has only two.
    int numbers = 0;
    bool in_number = false;
    for (const char c : unique) {
        if (c >= '0' && c <= '9') {
            numbers += in_number ? 0 : 1;
            in_number = true;
        } else if (c == '-' && in_number) {
            in_number = false;
        } else {
            return false;
        }
    }
    return in_number && numbers == UNIQUE_PART_NUMBERS;
}

// A temporary file of ours whose writer is gone: nobody holds its lock.
void remove_if_abandoned(const std::filesystem::path& path) {
    // A symbolic link is not followed, and a FIFO with a matching name does not block the open.
    const FileDescriptor file(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    struct stat status {};
    if (file.get() < 0 || ::fstat(file.get(), &status) != 0 || !S_ISREG(status.st_mode)) {
        return;
    }
    // The kernel drops a lock when its holder's descriptors are gone, so a crashed writer's file
    // can be locked here. A live writer's lock makes the attempt fail at once, and the file stays.
    if (::flock(file.get(), LOCK_EX | LOCK_NB) == 0) {
        ::unlink(path.c_str());
    }
}

// Left-overs are only tidied: a directory that cannot be listed is the
// save's own problem, reported when it creates its file.
void remove_abandoned_temporaries(const std::filesystem::path& target) {
    const std::filesystem::path directory = target.parent_path().empty() ? "." : target.parent_path();
    std::error_code error;
    // The error_code forms do not throw; a failure while opening or advancing ends the loop
    // through the first test.
    for (std::filesystem::directory_iterator entries(directory, error), end; !error && entries != end;
         entries.increment(error)) {
        if (is_temporary_name_of(entries->path().filename().string(), target)) {
            remove_if_abandoned(entries->path());
        }
    }
}

void write_all(int fd, std::string_view contents) {
    while (!contents.empty()) {
        // A write may take only part of the data: if 4 of 10 bytes go out, the view moves on and
        // the next round writes the other 6.
        const ssize_t written = ::write(fd, contents.data(), contents.size());
        if (written < 0) {
            if (errno == EINTR) {
                continue;
            }
            throw os_error("write failed");
        }
        contents.remove_prefix(static_cast<std::size_t>(written));
    }
}

void sync_directory(const std::filesystem::path& directory) {
    // Syncing the directory makes the rename itself last through a power failure. Errors are
    // ignored because the target has already been replaced by then.
    const FileDescriptor fd(::open(directory.empty() ? "." : directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (fd.get() >= 0) {
        ::fsync(fd.get());
    }
}

// A new, exclusively created temporary file beside the target, locked.
std::pair<std::filesystem::path, int> create_temporary(const std::filesystem::path& target) {
    for (int attempt = 0; attempt < MAX_NAME_ATTEMPTS; ++attempt) {
        std::filesystem::path temporary = unique_temporary_path(target);
        // O_EXCL makes the open fail if the name exists, so an existing file is never truncated.
        // Only that failure leads to another attempt with a new name; any other is thrown at once.
        const int fd =
            ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, OWNER_ONLY_MODE);
        if (fd >= 0) {
            if (::flock(fd, LOCK_EX) != 0) {
                // The error is captured before close and unlink, either of which could overwrite
                // errno.
                const std::system_error error = os_error("Could not lock " + temporary.string());
                ::close(fd);
                ::unlink(temporary.c_str());
                throw error;
            }
            // The caller receives the raw descriptor, and with it the lock, and has to close it.
            return {std::move(temporary), fd};
        }
        if (errno != EEXIST) {
            throw os_error("Could not create " + temporary.string());
        }
    }
    throw os_error("Could not create a temporary file beside " + target.string());
}

// The file a save to `target` replaces: where the symbolic links at `target`
// lead, so that a linked file is written through and the link stays. A link
// to nothing leads to the missing file, which the save then creates; links
// that lead round in a circle fail with ELOOP.
std::filesystem::path write_destination(const std::filesystem::path& target) {
    std::filesystem::path destination = target;
    for (int hop = 0; hop < MAX_SYMBOLIC_LINK_HOPS; ++hop) {
        // symlink_status looks at the entry itself. A missing entry is no link either, so it is
        // returned as the destination.
        std::error_code error;
        // An entry that cannot be examined is left to the save to report.
        if (!std::filesystem::is_symlink(std::filesystem::symlink_status(destination, error))) {
            return destination;
        }
        const std::filesystem::path link = std::filesystem::read_symlink(destination, error);
        if (error) {
            throw std::system_error(error, "Could not follow the link " + destination.string());
        }
        // A relative link counts from the directory that holds it: "/x/conf" pointing to
        // "../y/conf" becomes "/x/../y/conf".
        destination = link.is_absolute() ? link : destination.parent_path() / link;
    }
    throw std::system_error(ELOOP, std::generic_category(), "Could not follow the links of " + target.string());
}

std::string utc_stamp(std::chrono::system_clock::time_point moment) {
    // Rounding down first fixes the result: 5.9 seconds gives 05, however to_time_t would treat
    // the fraction.
    const std::time_t seconds = std::chrono::system_clock::to_time_t(std::chrono::floor<std::chrono::seconds>(moment));
    std::tm fields{};
    ::gmtime_r(&seconds, &fields);
    char text[32];
    const std::size_t length = std::strftime(text, sizeof text, "%Y%m%dT%H%M%SZ", &fields);
    return {text, length};
}

}  // namespace

std::error_code not_a_regular_file() {
    static const FileKindCategory category;
    // The value must not be 0, because an error_code of 0 tests as no error.
    return {1, category};
}

std::string read_file(const std::filesystem::path& path, std::optional<std::uintmax_t> max_bytes) {
    const auto too_large = [&] {
        return std::system_error(std::make_error_code(std::errc::file_too_large), "Could not read " + path.string());
    };
    // Without O_NONBLOCK, opening a FIFO would wait for a writer.
    const FileDescriptor file(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    if (file.get() < 0) {
        throw os_error("Could not open " + path.string());
    }
    struct stat status {};
    // The open descriptor is inspected, not the path, so the checks hold for the very file that is
    // read even if the path is replaced meanwhile.
    if (::fstat(file.get(), &status) != 0) {
        throw os_error("Could not inspect " + path.string());
    }
    if (S_ISDIR(status.st_mode)) {
        throw std::system_error(EISDIR, std::generic_category(), "Could not read " + path.string());
    }
    if (!S_ISREG(status.st_mode)) {
        throw std::system_error(not_a_regular_file(), "Could not read " + path.string());
    }
    // Refuses a large file before reading any of it. The limit itself is allowed: with a limit of
    // 10, a file of 10 bytes passes and one of 11 does not.
    if (max_bytes && static_cast<std::uintmax_t>(status.st_size) > *max_bytes) {
        throw too_large();
    }
    std::string contents;
    std::string chunk(READ_CHUNK_BYTES, '\0');
    for (;;) {
        const ssize_t count = ::read(file.get(), chunk.data(), chunk.size());
        if (count < 0 && errno == EINTR) {
            continue;
        }
        if (count < 0) {
            throw os_error("Could not read " + path.string());
        }
        if (count == 0) {
            return contents;
        }
        contents.append(chunk.data(), static_cast<std::size_t>(count));
        // Checked after every chunk, so a growing file exceeds the limit in memory by no more than
        // one chunk.
        if (max_bytes && contents.size() > *max_bytes) {
            throw too_large();  // it grew while being read
        }
    }
}

void write_file_atomically(const std::filesystem::path& link_or_target, std::string_view contents,
                           SymbolicLinks links) {
    // Links are resolved first because the temporary file must lie beside the real file: a rename
    // cannot cross file systems. Without write-through, the rename replaces the link itself.
    const std::filesystem::path target =
        links == SymbolicLinks::WriteThrough ? write_destination(link_or_target) : link_or_target;
    remove_abandoned_temporaries(target);
    auto [temporary, fd] = create_temporary(target);
    // Takes over the descriptor before anything can throw, so it is closed on every path.
    FileDescriptor file(fd);
    try {
        write_all(file.get(), contents);
        // The contents must reach the disk before the rename; otherwise a crash could leave the
        // target's name on an incomplete file.
        if (::fsync(file.get()) != 0) {
            throw os_error("fsync failed for " + temporary.string());
        }
        // The lock goes with the descriptor; renaming first keeps the file
        // locked for as long as it carries the temporary name.
        if (::rename(temporary.c_str(), target.c_str()) != 0) {
            throw os_error("Could not replace " + target.string());
        }
        // An error here is still thrown, but the target already has the new contents and the
        // unlink below finds no temporary name.
        if (file.close() != 0) {
            throw os_error("close failed for " + target.string());
        }
    } catch (...) {
        ::unlink(temporary.c_str());
        throw;
    }
    sync_directory(target.parent_path());
}

std::optional<std::filesystem::path> keep_file_aside(const std::filesystem::path& target,
                                                     std::chrono::system_clock::time_point moment) {
    const std::filesystem::path base = target.string() + std::string(UNREADABLE_INFIX) + utc_stamp(moment);
    std::filesystem::path aside = base;
    // A rename would silently replace an existing file, so a free name is sought: the base, then
    // "-1", "-2" and so on. Examining the entry itself makes a dangling link count as taken.
    for (int counter = 1; std::filesystem::exists(std::filesystem::symlink_status(aside)); ++counter) {
        aside = base.string() + "-" + std::to_string(counter);
    }
    std::error_code error;
    std::filesystem::rename(target, aside, error);
    // A target that does not exist leaves nothing to keep, which is not a failure.
    if (error == std::errc::no_such_file_or_directory) {
        return std::nullopt;
    }
    if (error) {
        throw std::filesystem::filesystem_error("Could not keep the unreadable file aside", target, aside, error);
    }
    return aside;
}

}  // namespace cantaro
