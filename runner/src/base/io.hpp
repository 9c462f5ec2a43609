#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include "base/result.hpp"

namespace testrun {

// An input/output failure. For an error the operating system reported, `code`
// is its errno value.
struct IoError {
    std::optional<int> os_code;
    std::string kind;     // a short name of the error's kind, such as "StorageFull"
    std::string message;  // the system's description, or our own text

    static IoError from_errno(int code);
    static IoError other(std::string kind, std::string message);

    // The form written after "error: io error when listing tests: ".
    std::string diagnostic() const;
};

// The outcome of an input/output operation.
template <class T = void>
using IoResult = Result<T, IoError>;

// A byte destination. Every write is complete or fails; nothing is buffered,
// so whatever write returns, the bytes are where they are going.
class Output {
public:
    virtual ~Output() = default;
    virtual IoResult<> write(std::string_view bytes) = 0;
};

// Writes straight to a file descriptor with write(2), bypassing stdio and any
// capture of the standard streams.
class FdOutput final : public Output {
public:
    explicit FdOutput(int fd) : fd_(fd) {}
    IoResult<> write(std::string_view bytes) override;
    int fd() const { return fd_; }

private:
    int fd_;
};

// Collects everything written; for tests and for building text.
class StringOutput final : public Output {
public:
    IoResult<> write(std::string_view bytes) override {
        text_.append(bytes);
        return IoResult<>{};
    }
    const std::string& text() const { return text_; }

private:
    std::string text_;
};

// A file created (or truncated) for writing, closed when destroyed.
class FileOutput final : public Output {
public:
    static IoResult<FileOutput> create(const std::string& path);
    FileOutput(FileOutput&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    FileOutput& operator=(FileOutput&& other) noexcept;
    FileOutput(const FileOutput&) = delete;
    FileOutput& operator=(const FileOutput&) = delete;
    ~FileOutput() override;

    IoResult<> write(std::string_view bytes) override;

private:
    explicit FileOutput(int fd) : fd_(fd) {}
    int fd_ = -1;
};

}  // namespace testrun
