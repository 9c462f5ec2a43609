// Stands in for a test program whose listing goes wrong in the way that
// LISTER_BEHAVIOUR names.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string_view>
#include <thread>

int main() {
    // LISTER_BEHAVIOUR has to expand to a string constant at build time. A value that matches no
    // branch lists nothing and exits with 0.
    constexpr std::string_view behaviour = LISTER_BEHAVIOUR;
    if (behaviour == "fails") {
        std::fputs("error: this program cannot list its cases\n", stderr);
        return 101;
    }
    if (behaviour == "crashes") {
        std::fputs("about to abort\n", stderr);
        std::abort();
    }
    if (behaviour == "hangs") {
        // The sleep is finite, so a process left behind ends by itself after a minute.
        std::this_thread::sleep_for(std::chrono::seconds(60));
        return 0;
    }
    if (behaviour == "garbage") {
        std::puts("first_case: test");
        std::puts("warning: something unrelated");
        return 0;
    }
    // The relative path is looked up in the working directory on each run, so one binary can list
    // or fail.
    if (behaviour == "sometimes" && std::filesystem::exists("listing_fails")) {
        std::fputs("error: told to fail\n", stderr);
        return 101;
    }
    if (behaviour == "sometimes") {
        std::puts("listed_case: test");
    }
    return 0;
}
