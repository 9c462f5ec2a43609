#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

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

class [[nodiscard]] Status {
public:
    Status() = default;
    Status(IoError error) : error_(std::move(error)) {}  // NOLINT: implicit by design
    static Status ok() { return Status{}; }

    bool is_ok() const { return !error_.has_value(); }
    explicit operator bool() const { return is_ok(); }
    const IoError& error() const { return *error_; }

private:
    std::optional<IoError> error_;
};

template <class T>
class [[nodiscard]] Result {
public:
    Result(T value) : value_(std::move(value)) {}       // NOLINT: implicit by design
    Result(IoError error) : value_(std::move(error)) {}  // NOLINT: implicit by design

    bool is_ok() const { return std::holds_alternative<T>(value_); }
    explicit operator bool() const { return is_ok(); }
    const T& value() const { return std::get<T>(value_); }
    T& value() { return std::get<T>(value_); }
    const IoError& error() const { return std::get<IoError>(value_); }

private:
    std::variant<T, IoError> value_;
};

// A byte destination. Every write is complete or fails; nothing is buffered,
// so whatever write returns, the bytes are where they are going.
class Output {
public:
    virtual ~Output() = default;
    virtual Status write(std::string_view bytes) = 0;
};

// Writes straight to a file descriptor with write(2), bypassing stdio and any
// capture of the standard streams.
class FdOutput final : public Output {
public:
    explicit FdOutput(int fd) : fd_(fd) {}
    Status write(std::string_view bytes) override;
    int fd() const { return fd_; }

private:
    int fd_;
};

// Collects everything written; for tests and for building text.
class StringOutput final : public Output {
public:
    Status write(std::string_view bytes) override {
        text_.append(bytes);
        return Status::ok();
    }
    const std::string& text() const { return text_; }

private:
    std::string text_;
};

// A file created (or truncated) for writing, closed when destroyed.
class FileOutput final : public Output {
public:
    static Result<FileOutput> create(const std::string& path);
    FileOutput(FileOutput&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    FileOutput& operator=(FileOutput&& other) noexcept;
    FileOutput(const FileOutput&) = delete;
    FileOutput& operator=(const FileOutput&) = delete;
    ~FileOutput() override;

    Status write(std::string_view bytes) override;

private:
    explicit FileOutput(int fd) : fd_(fd) {}
    int fd_ = -1;
};

}  // namespace testrun
