/*
 * Turns POSIX file calls into results that carry an IoError, and builds the byte outputs on one
 * shared write loop. A failing call's errno goes through from_errno, which pairs the code with a
 * short kind and the system's text. FileOutput and ReplacingFile own their descriptors and use -1
 * for none, while FdOutput only borrows one. A ReplacingFile is created, written and then
 * committed; until the commit succeeds, its destructor discards the bytes.
 */
#include "base/io.hpp"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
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

// ENOSPC on Linux gives "No space left on device (os error 28, kind StorageFull)"; an error made
// by other() has no code and shows only its kind.
std::string IoError::diagnostic() const {
    if (os_code.has_value()) {
        return message + " (os error " + std::to_string(*os_code) + ", kind " + kind + ")";
    }
    return message + " (kind " + kind + ")";
}

// Loops because write(2) may accept only part of the bytes: if 4 of 10 are taken, the next call
// gets the remaining 6. Empty input succeeds without a system call. After an error, an earlier
// part may already have been written.
static IoResult<> write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t written = ::write(fd, bytes.data(), bytes.size());
        if (written < 0) {
            if (errno == EINTR) {
                continue;
            }
            return Unexpected(IoError::from_errno(errno));
        }
        // Without this exit, a call that accepts nothing would repeat forever.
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
    // A self-move would otherwise close the descriptor and then keep its number.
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

namespace {

// The name a file gets beside `path` until it is put in place: hidden, and
// not one another process would choose.
std::string hidden_name_beside(const std::string& path, unsigned attempt) {
    // With process 42 and attempt 0, "out/a.xml" becomes "out/.a.xml.42.0.tmp". Staying in the
    // same directory lets the later rename work within one file system.
    const std::size_t slash = path.rfind('/');
    const std::size_t name_at = slash == std::string::npos ? 0 : slash + 1;
    return path.substr(0, name_at) + "." + path.substr(name_at) + "." + std::to_string(::getpid()) + "." +
           std::to_string(attempt) + ".tmp";
}

std::string directory_of(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    // For "/a" the part before the slash is empty, so the root is named explicitly.
    return slash == 0 ? "/" : path.substr(0, slash);
}

}  // namespace

IoResult<ReplacingFile> ReplacingFile::create(const std::string& path) {
    if (::unlink(path.c_str()) != 0 && errno != ENOENT) {
        return Unexpected(IoError::from_errno(errno));
    }
    // O_TMPFILE takes the directory, not the file path. O_EXCL must stay out of these flags, since
    // it would forbid the linkat in commit().
    const int unnamed = ::open(directory_of(path).c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
    if (unnamed >= 0) {
        return ReplacingFile(unnamed, path, std::nullopt);
    }
    // Not every file system has unnamed files; those that have none say so in
    // one of these ways.
    if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) {
        return Unexpected(IoError::from_errno(errno));
    }
    for (unsigned attempt = 0;; ++attempt) {
        std::string named = hidden_name_beside(path, attempt);
        // O_EXCL makes an existing name fail with EEXIST, which leads to the next attempt instead
        // of overwriting that file.
        const int fd = ::open(named.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0) {
            return ReplacingFile(fd, path, std::move(named));
        }
        if (errno != EEXIST) {
            return Unexpected(IoError::from_errno(errno));
        }
    }
}

// A moved-from optional still holds a value, so named_ is exchanged for an empty one; otherwise
// the source's destructor would unlink the file now owned here.
ReplacingFile::ReplacingFile(ReplacingFile&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), path_(std::move(other.path_)), named_(std::exchange(other.named_, {})) {}

ReplacingFile::~ReplacingFile() {
    if (fd_ >= 0) {
        ::close(fd_);
    }
    if (named_.has_value()) {
        ::unlink(named_->c_str());
    }
}

IoResult<> ReplacingFile::write(std::string_view bytes) { return write_all(fd_, bytes); }

IoResult<> ReplacingFile::commit() {
    if (!named_.has_value()) {
        // An unnamed file gets a hidden name first: a link cannot replace a
        // file, a rename can.
        const std::string self = "/proc/self/fd/" + std::to_string(fd_);
        for (unsigned attempt = 0; !named_.has_value(); ++attempt) {
            std::string named = hidden_name_beside(path_, attempt);
            // The /proc entry is a symbolic link, and AT_SYMLINK_FOLLOW makes linkat name the open
            // file behind it.
            if (::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, named.c_str(), AT_SYMLINK_FOLLOW) == 0) {
                named_ = std::move(named);
            } else if (errno != EEXIST) {
                return Unexpected(IoError::from_errno(errno));
            }
        }
    }
    // If the rename fails, named_ stays set and the destructor removes the hidden file.
    if (::rename(named_->c_str(), path_.c_str()) != 0) {
        return Unexpected(IoError::from_errno(errno));
    }
    named_.reset();
    return IoResult<>{};
}

IoResult<> touch_file(const std::string& path) {
    // There is no O_TRUNC, so an existing file keeps its contents.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NOCTTY, 0666);
    if (fd < 0) {
        return Unexpected(IoError::from_errno(errno));
    }
    const int result = ::futimens(fd, nullptr);
    // Saved before close, which may change errno.
    const int error = errno;
    ::close(fd);
    if (result != 0) {
        return Unexpected(IoError::from_errno(error));
    }
    return IoResult<>{};
}

IoResult<> remove_file(const std::string& path) {
    if (::unlink(path.c_str()) != 0 && errno != ENOENT) {
        return Unexpected(IoError::from_errno(errno));
    }
    return IoResult<>{};
}

IoResult<> FirstWriteError::result() const {
    if (error_.has_value()) {
        return Unexpected(*error_);
    }
    return IoResult<>{};
}

void FirstWriteError::keep(IoResult<> result) {
    // A success never clears a kept error, and a second failure is dropped.
    if (!result && !error_.has_value()) {
        error_ = std::move(result).error();
    }
}

}  // namespace testrun
