#include "foundation/atomic_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <string>
#include <system_error>

namespace cantaro {
namespace {

constexpr mode_t OWNER_ONLY_MODE = 0600;
constexpr int MAX_NAME_ATTEMPTS = 100;

std::system_error os_error(const std::string& what) {
    return {errno, std::generic_category(), what};
}

std::filesystem::path unique_temporary_path(const std::filesystem::path& target) {
    static std::atomic<unsigned long> counter{0};
    const auto stamp = std::chrono::steady_clock::now().time_since_epoch().count();
    const std::string unique =
        std::to_string(::getpid()) + "-" + std::to_string(stamp) + "-" + std::to_string(counter.fetch_add(1));
    std::string name = target.filename().string();
    name.insert(name.begin(), '.');
    name.append(".").append(unique).append(".tmp");
    return target.parent_path() / name;
}

void write_all(int fd, std::string_view contents) {
    while (!contents.empty()) {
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
    const int fd = ::open(directory.empty() ? "." : directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
}

class FileDescriptor {
public:
    explicit FileDescriptor(int fd) : fd_(fd) {}
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    ~FileDescriptor() { ::close(fd_); }
    int get() const { return fd_; }

private:
    int fd_;
};

constexpr std::size_t READ_CHUNK_BYTES = 65536;

}  // namespace

std::string read_file(const std::filesystem::path& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        throw os_error("Could not open " + path.string());
    }
    const FileDescriptor file(fd);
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
    }
}

void write_file_atomically(const std::filesystem::path& target, std::string_view contents) {
    std::filesystem::path temporary;
    int fd = -1;
    for (int attempt = 0; attempt < MAX_NAME_ATTEMPTS && fd < 0; ++attempt) {
        temporary = unique_temporary_path(target);
        fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, OWNER_ONLY_MODE);
        if (fd < 0 && errno != EEXIST) {
            throw os_error("Could not create " + temporary.string());
        }
    }
    if (fd < 0) {
        throw os_error("Could not create a temporary file beside " + target.string());
    }
    try {
        write_all(fd, contents);
        if (::fsync(fd) != 0) {
            throw os_error("fsync failed for " + temporary.string());
        }
        if (::close(fd) != 0) {
            fd = -1;
            throw os_error("close failed for " + temporary.string());
        }
        fd = -1;
        if (::rename(temporary.c_str(), target.c_str()) != 0) {
            throw os_error("Could not replace " + target.string());
        }
    } catch (...) {
        if (fd >= 0) {
            ::close(fd);
        }
        ::unlink(temporary.c_str());
        throw;
    }
    sync_directory(target.parent_path());
}

}  // namespace cantaro
