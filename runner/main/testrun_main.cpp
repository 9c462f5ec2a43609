// main for programs whose cases are declared with the markers.
#include "testrun/main.hpp"
#include "testrun/markers.hpp"

int main(int argc, char** argv) { testrun::test_main_static(argc, argv, testrun::registered_tests()); }
