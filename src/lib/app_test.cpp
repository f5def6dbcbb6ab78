#include "lib/app.hpp"

#include <gtest/gtest.h>

TEST(App, LinksAgainstTheLibrary) { EXPECT_NE(&mlq::run, nullptr); }
