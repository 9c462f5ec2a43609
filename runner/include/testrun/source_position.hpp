#pragma once

#include <cstdint>

#if !defined(__clang__)
#include <source_location>
#endif

namespace testrun {

// Where a check stands in its source file. Taken inside an object-like macro
// (as every check and marker does), it is the position of the macro's name
// under GCC and Clang alike; inside a function-like macro the compilers
// disagree (see check.hpp).
struct SourcePosition {
    const char* file = "";
    std::uint32_t line = 0;
    std::uint32_t column = 0;

#if defined(__clang__)
    static constexpr SourcePosition current(const char* file = __builtin_FILE(), unsigned line = __builtin_LINE(),
                                            unsigned column = __builtin_COLUMN()) {
        return SourcePosition{file, line, column};
    }
#else
    static constexpr SourcePosition current(std::source_location where = std::source_location::current()) {
        return SourcePosition{where.file_name(), where.line(), where.column()};
    }
#endif
};

}  // namespace testrun
