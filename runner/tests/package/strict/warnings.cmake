# The warnings a strict consumer builds its own code with. The runner's public
# headers must compile without any of them, with GCC and with Clang.
set(TESTRUN_CONSUMER_WARNINGS -Wall -Wextra -Wpedantic -Wconversion -Wsign-compare -Wshadow)
