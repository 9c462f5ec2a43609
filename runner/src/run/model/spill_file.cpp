/*
 * Keeps bytes in a temporary file that is used through its descriptor, not a name. create() opens
 * the file and hands the descriptor to a shared SpillFile, whose destructor closes it. Appends go
 * to the file's end while reads name their own offset, so reading never moves where the next write
 * lands.
 */
#include "run/model/spill_file.hpp"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

namespace testrun {

IoResult<std::shared_ptr<SpillFile>> SpillFile::create(const std::string& directory) {
    int fd = ::open(directory.c_str(), O_TMPFILE | O_RDWR | O_APPEND | O_CLOEXEC, 0600);
    // A kernel that does not know O_TMPFILE gives EISDIR here; other errors, such as a missing
    // directory, go straight to the caller.
    if (fd < 0 && (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL)) {
        // A file system without unnamed files: a named one, unlinked at once.
        std::string path = directory + "/testrun-output-XXXXXX";
        // mkostemp writes the chosen name over the X's in `path`, so the unlink below removes the
        // right file.
        fd = ::mkostemp(path.data(), O_APPEND | O_CLOEXEC);
        if (fd >= 0) {
            ::unlink(path.c_str());
        }
    }
    if (fd < 0) {
        return Unexpected(IoError::from_errno(errno));
    }
    // The constructor is private, so std::make_shared could not call it.
    return std::shared_ptr<SpillFile>(new SpillFile(fd));
}

SpillFile::~SpillFile() { ::close(fd_); }

SpillFile::Appended SpillFile::append(std::string_view bytes) const {
    Appended appended;
    while (appended.written < bytes.size()) {
        const ssize_t written = ::write(fd_, bytes.data() + appended.written, bytes.size() - appended.written);
        if (written < 0 && errno == EINTR) continue;
        if (written < 0) {
            appended.error = IoError::from_errno(errno);
            break;
        }
        // A write of 0 sets no errno and would repeat forever, so it is reported as a full disk.
        if (written == 0) {
            appended.error = IoError::from_errno(ENOSPC);
            break;
        }
        // A write may be partial: if 4 of 10 bytes go out, the next call sends the other 6.
        appended.written += static_cast<std::size_t>(written);
    }
    return appended;
}

IoResult<std::size_t> SpillFile::read_at(std::uint64_t offset, std::span<char> buffer) const {
    for (;;) {
        const ssize_t got = ::pread(fd_, buffer.data(), buffer.size(), static_cast<off_t>(offset));
        if (got >= 0) return static_cast<std::size_t>(got);
        if (errno != EINTR) return Unexpected(IoError::from_errno(errno));
    }
}

IoResult<std::uint64_t> SpillFile::size() const {
    struct stat status {};
    if (::fstat(fd_, &status) != 0) {
        return Unexpected(IoError::from_errno(errno));
    }
    return static_cast<std::uint64_t>(status.st_size);
}

}  // namespace testrun
