#include "base/io.hpp"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace testrun {
namespace {

std::string_view kind_of(int code) {
    switch (code) {
        case ENOENT: return "NotFound";
        case EACCES:
        case EPERM: return "PermissionDenied";
        case EEXIST: return "AlreadyExists";
        case EPIPE: return "BrokenPipe";
        case EAGAIN: return "WouldBlock";
        case EINTR: return "Interrupted";
        case EINVAL: return "InvalidInput";
        case ENOSPC: return "StorageFull";
        case EDQUOT: return "QuotaExceeded";
        case EISDIR: return "IsADirectory";
        case ENOTDIR: return "NotADirectory";
        case EROFS: return "ReadOnlyFilesystem";
        case EFBIG: return "FileTooLarge";
        case ENAMETOOLONG: return "InvalidFilename";
        case EBADF: return "BadFileDescriptor";
        case EIO: return "Io";
        case ENOMEM: return "OutOfMemory";
        case ECONNRESET: return "ConnectionReset";
        case ELOOP: return "FilesystemLoop";
        default: return "Uncategorized";
    }
}

}  // namespace

IoError IoError::from_errno(int code) { return IoError{code, std::string(kind_of(code)), std::strerror(code)}; }

IoError IoError::other(std::string kind, std::string message) {
    return IoError{std::nullopt, std::move(kind), std::move(message)};
}

std::string IoError::diagnostic() const {
    if (os_code.has_value()) {
        return message + " (os error " + std::to_string(*os_code) + ", kind " + kind + ")";
    }
    return message + " (kind " + kind + ")";
}

static IoResult<> write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t written = ::write(fd, bytes.data(), bytes.size());
        if (written < 0) {
            if (errno == EINTR) {
                continue;
            }
            return Unexpected(IoError::from_errno(errno));
        }
        if (written == 0) {
            return Unexpected(IoError::other("WriteZero", "failed to write whole buffer"));
        }
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
    return IoResult<>{};
}

IoResult<> FdOutput::write(std::string_view bytes) { return write_all(fd_, bytes); }

IoResult<FileOutput> FileOutput::create(const std::string& path) {
    // Appending, so that each write lands whole at the end even when another
    // process writes the same file: runs that share a log keep its lines.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_APPEND | O_CLOEXEC, 0666);
    if (fd < 0) {
        return Unexpected(IoError::from_errno(errno));
    }
    return FileOutput(fd);
}

FileOutput& FileOutput::operator=(FileOutput&& other) noexcept {
    if (this != &other) {
        if (fd_ >= 0) {
            ::close(fd_);
        }
        fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
}

FileOutput::~FileOutput() {
    if (fd_ >= 0) {
        ::close(fd_);
    }
}

IoResult<> FileOutput::write(std::string_view bytes) { return write_all(fd_, bytes); }

IoResult<> FirstWriteError::result() const {
    if (error_.has_value()) {
        return Unexpected(*error_);
    }
    return IoResult<>{};
}

void FirstWriteError::keep(IoResult<> result) {
    if (!result && !error_.has_value()) {
        error_ = std::move(result).error();
    }
}

}  // namespace testrun
