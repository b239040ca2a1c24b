#pragma once

#include <unistd.h>

#include <utility>

namespace cantaro {

// An open file descriptor, closed when it goes out of scope; a negative one
// (a failed open) is held and never closed.
class FileDescriptor {
public:
    explicit FileDescriptor(int fd) : fd_(fd) {}
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    ~FileDescriptor() {
        if (fd_ >= 0) {
            ::close(fd_);
        }
    }

    int get() const { return fd_; }
    // Closes now and reports the result; the destructor then does nothing.
    int close() { return ::close(std::exchange(fd_, -1)); }

private:
    int fd_;
};

}  // namespace cantaro
