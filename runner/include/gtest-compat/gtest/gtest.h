// GoogleTest's header name for the runner's GoogleTest layer: a suite built
// against testrun::gtest includes <gtest/gtest.h> and gets testrun/gtest.hpp.
#pragma once

#include "testrun/gtest.hpp"
