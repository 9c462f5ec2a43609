#!/usr/bin/env python3
"""Each piece of GoogleTest and GoogleMock the layer does not offer fails to
compile, and the compiler's message names it and says that it is not offered;
so does what GoogleTest itself does not compile (a wide EXPECT_STRCASEEQ,
EXPECT_EQ(1, p)).

    check_not_offered.py COMPILER INCLUDE_DIR...

Every snippet is a small GoogleTest file, compiled (syntax only) against the
layer's <gtest/gtest.h> or <gmock/gmock.h>; the same file with the line that uses the piece left
out must compile, so that the failure is the piece's and nothing else's.
"""

import concurrent.futures
import os
import subprocess
import sys
import tempfile

# (what is used, the line that uses it inside a TEST body or at file scope,
# the header, a text the compiler's message must hold)
SNIPPETS = [
    ("EXPECT_THAT without gmock.h", "EXPECT_THAT(1, 1);", "gtest/gtest.h",
     "EXPECT_THAT is not offered by testrun::gtest: matchers are GoogleMock's: include <gmock/gmock.h>"),
    ("MOCK_METHOD", "struct Fake { MOCK_METHOD(int, Get, (), ()); };", "gmock/gmock.h",
     "MOCK_METHOD: mocks (MOCK_METHOD, EXPECT_CALL, ON_CALL, NiceMock, StrictMock) are not offered"),
    ("MOCK_CONST_METHOD1", "struct Fake { MOCK_CONST_METHOD1(Get, int(int)); };", "gmock/gmock.h",
     "MOCK_CONST_METHOD1: mocks (MOCK_METHOD, EXPECT_CALL, ON_CALL, NiceMock, StrictMock) are not offered"),
    ("EXPECT_CALL", "struct Fake { int Get(); } fake; EXPECT_CALL(fake, Get());", "gmock/gmock.h",
     "EXPECT_CALL: mocks (MOCK_METHOD, EXPECT_CALL, ON_CALL, NiceMock, StrictMock) are not offered"),
    ("ON_CALL", "struct Fake { int Get(); } fake; ON_CALL(fake, Get());", "gmock/gmock.h",
     "ON_CALL: mocks (MOCK_METHOD, EXPECT_CALL, ON_CALL, NiceMock, StrictMock) are not offered"),
    ("NiceMock", "struct Fake {}; testing::NiceMock<Fake> fake; (void)fake;", "gmock/gmock.h",
     "NiceMock, StrictMock and NaggyMock: mocks (MOCK_METHOD, EXPECT_CALL, ON_CALL, NiceMock, StrictMock) are not "
     "offered"),
    ("StrictMock", "struct Fake {}; testing::StrictMock<Fake> fake; (void)fake;", "gmock/gmock.h",
     "NiceMock, StrictMock and NaggyMock: mocks (MOCK_METHOD, EXPECT_CALL, ON_CALL, NiceMock, StrictMock) are not "
     "offered"),
    ("event listeners", "testing::UnitTest::GetInstance()->listeners();", "gtest/gtest.h",
     "UnitTest::listeners() is not offered"),
    ("TestEventListener", "struct Printer : testing::EmptyTestEventListener {}; Printer printer; (void)printer;",
     "gtest/gtest.h", "event listeners (TestEventListener, EmptyTestEventListener, TestEventListeners) are not offered"),
    ("EXPECT_FATAL_FAILURE", "EXPECT_FATAL_FAILURE(FAIL(), \"\");", "gtest/gtest.h",
     "EXPECT_FATAL_FAILURE is not offered"),
    ("gtest/gtest-spi.h", "", "gtest/gtest-spi.h", "is not offered by testrun::gtest"),
    ("RegisterTest", "testing::RegisterTest(\"A\", \"b\", nullptr, nullptr, __FILE__, __LINE__, [] { return 0; });",
     "gtest/gtest.h", "RegisterTest is not offered"),
    ("GTEST_FLAG_GET", "(void)GTEST_FLAG_GET(repeat);", "gtest/gtest.h", "GTEST_FLAG_GET is not offered"),
    # What GoogleTest does not compile either.
    ("a wide EXPECT_STRCASEEQ", "EXPECT_STRCASEEQ(L\"a\", L\"A\");", "gtest/gtest.h",
     "compare narrow strings, as in GoogleTest"),
    ("a narrow and a wide string", "EXPECT_STREQ(\"a\", L\"a\");", "gtest/gtest.h",
     "compare two wide strings or two narrow ones"),
    ("an integer other than 0 before a pointer", "int* p = nullptr; EXPECT_EQ(1, p);", "gtest/gtest.h", "no matching"),
]

# Pieces that a file compiled without exceptions cannot use, as under
# GoogleTest: (what, the line, the text the message must hold).
WITHOUT_EXCEPTIONS = [
    ("EXPECT_THROW", "EXPECT_THROW(std::abort(), int);", "the exception checks (CHECK_THROWS, EXPECT_THROW"),
    ("ASSERT_NO_THROW", "ASSERT_NO_THROW(std::abort());", "the exception checks (CHECK_THROWS, EXPECT_THROW"),
    ("TESTRUN_CHECK_THROWS", "TESTRUN_CHECK_THROWS(std::abort());", "the exception checks (CHECK_THROWS, EXPECT_THROW"),
    # A fatal failure returns from the function it stands in, which must
    # then return void; the compilers word it differently.
    ("ASSERT_TRUE in a function returning int", "[]() -> int { ASSERT_TRUE(true); return 0; }();", "void"),
]

TEMPLATE = """#include <{header}>
#include <gtest/gtest.h>

#include <cstdlib>

TEST(NotOffered, Uses) {{
    {line}
}}
"""


def compile_source(compiler, includes, directory, name, text, flags=()):
    path = os.path.join(directory, name + ".cpp")
    with open(path, "w") as file:
        file.write(text)
    argv = [compiler, "-std=c++20", "-fsyntax-only", *flags] + [f"-I{include}" for include in includes] + [path]
    result = subprocess.run(argv, capture_output=True, text=True)
    return result.returncode, result.stdout + result.stderr


def check(compiler, includes, directory, index, snippet, flags=()):
    what, line, header, expected = snippet
    problems = []
    status, output = compile_source(compiler, includes, directory, f"uses{index}",
                                    TEMPLATE.format(header=header, line=line), flags)
    if status == 0:
        problems.append(f"{what}: compiled")
    elif expected not in output:
        problems.append(f"{what}: the message does not say \"{expected}\":\n{output}")
    if line:
        status, output = compile_source(compiler, includes, directory, f"without{index}",
                                        TEMPLATE.format(header=header, line=""), flags)
        if status != 0:
            problems.append(f"{what}: the file fails to compile without it:\n{output}")
    return problems


def main():
    compiler, includes = sys.argv[1], sys.argv[2:]
    with tempfile.TemporaryDirectory(prefix="not_offered.") as directory:
        with concurrent.futures.ThreadPoolExecutor(max_workers=2) as pool:
            results = list(pool.map(lambda item: check(compiler, includes, directory, *item), enumerate(SNIPPETS)))
            without = [(what, line, "gtest/gtest.h", expected) for what, line, expected in WITHOUT_EXCEPTIONS]
            results += pool.map(
                lambda item: check(compiler, includes, directory, item[0] + len(SNIPPETS), item[1],
                                   ["-fno-exceptions"]), enumerate(without))
            problems = [problem for result in results for problem in result]
    for problem in problems:
        print(problem)
    print(f"{len(SNIPPETS)} pieces not offered, {len(WITHOUT_EXCEPTIONS)} not without exceptions, "
          f"{len(problems)} problems")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
