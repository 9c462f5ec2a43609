# find_package(testrun CONFIG) reads this file: the imported targets
# testrun::runner, testrun::main, testrun::gtest and testrun::gtest_main, and
# testrun_discover_tests.
include(CMakeFindDependencyMacro)
# The runner starts threads of its own; its users link the thread library too.
find_dependency(Threads)
include("${CMAKE_CURRENT_LIST_DIR}/testrunTargets.cmake")
include("${CMAKE_CURRENT_LIST_DIR}/TestrunDiscovery.cmake")
