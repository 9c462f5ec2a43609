// The forms of streamed_forms.hpp in a program of their own whose file sees no
// definition of std::ostream, as a file of checks that includes only the
// runner's headers: its values go through the library's stream. A program
// of its own, since the unit tests' files include <ostream>, and the
// linker would keep one of the two instantiations of a template. Prints
// each form that differs and exits with 1.
#include <cstdio>

#include "streamed_forms.hpp"

#if defined(_GLIBCXX_OSTREAM) || defined(_GLIBCXX_SSTREAM)
#error "this file must be compiled without <ostream>: the runner's headers have started to include it"
#endif

int main() {
    const std::vector<streamed::Form> forms{STREAMED_FORMS};
    int status = 0;
    for (const streamed::Form& form : forms) {
        if (form.shown != form.expected) {
            std::fprintf(stderr, "%s:\n  shown: %s\n  expected: %s\n", form.what.c_str(), form.shown.c_str(),
                         form.expected.c_str());
            status = 1;
        }
    }
    std::printf("%zu forms compared\n", forms.size());
    return status;
}
