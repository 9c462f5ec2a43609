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

// A file created (or truncated) for writing at its end, closed when destroyed.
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

// A file that appears at its path whole or not at all: the bytes go to a
// file without a name (or, where the file system has none of those, a hidden
// name beside the path) in the path's directory, and commit() puts it in
// place with one rename. Creating one removes what the path held, so that a
// process that dies before commit() leaves nothing there, rather than an
// earlier run's file; one destroyed uncommitted leaves nothing either.
class ReplacingFile final : public Output {
public:
    static IoResult<ReplacingFile> create(const std::string& path);
    ReplacingFile(ReplacingFile&& other) noexcept;
    ReplacingFile& operator=(ReplacingFile&&) = delete;
    ReplacingFile(const ReplacingFile&) = delete;
    ReplacingFile& operator=(const ReplacingFile&) = delete;
    ~ReplacingFile() override;

    IoResult<> write(std::string_view bytes) override;
    IoResult<> commit();
    const std::string& path() const { return path_; }

private:
    ReplacingFile(int fd, std::string path, std::optional<std::string> named) noexcept
        : fd_(fd), path_(std::move(path)), named_(std::move(named)) {}

    int fd_ = -1;
    std::string path_;
    std::optional<std::string> named_;  // the hidden name, when the file has one
};

// Creates the file at `path` when it does not exist and sets its times to now.
IoResult<> touch_file(const std::string& path);

// Removes the file at `path`; one that is not there already is no error.
IoResult<> remove_file(const std::string& path);

// The first error of one or more sticky outputs. It is kept once and never
// replaced, so that what a caller finally asks for is the cause, not a later
// consequence of it.
class FirstWriteError {
public:
    bool failed() const { return error_.has_value(); }
    // Success while no error is kept.
    IoResult<> result() const;
    // Keeps the error of `result` unless one is kept already.
    void keep(IoResult<> result);

private:
    std::optional<IoError> error_;
};

// An output whose writes never report: the first failure is kept in a
// FirstWriteError and every later write is dropped without reaching the
// output, so that a writer writes without checking each call and its caller
// asks once, after a whole event, whether everything went out. Outputs that
// share one FirstWriteError stop together at the first error of any of them.
class StickyOutput {
public:
    StickyOutput(Output& out, FirstWriteError& first_error) : out_(out), first_error_(first_error) {}

    void write(std::string_view bytes) {
        if (!first_error_.failed()) {
            first_error_.keep(out_.write(bytes));
        }
    }

    // For a change that reaches the same destination by another way than its
    // bytes, such as a console's colour attributes: it is made only while no
    // error is kept, and its failure is kept like a write's.
    template <class Change>
    void apply(Change&& change) {
        if (!first_error_.failed()) {
            first_error_.keep(std::forward<Change>(change)());
        }
    }

    bool failed() const { return first_error_.failed(); }
    IoResult<> result() const { return first_error_.result(); }

private:
    Output& out_;
    FirstWriteError& first_error_;
};

}  // namespace testrun
