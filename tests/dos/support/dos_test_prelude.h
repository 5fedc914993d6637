// Included before every test source of the DOS build.
//
// A death test runs its statement in a second process, which DOS cannot
// start: there it is reported as skipped, and the host build runs it.
#pragma once

#include <gtest/gtest.h>

#if !GTEST_HAS_DEATH_TEST
#define EXPECT_EXIT(...) GTEST_SKIP() << "a death test needs a second process; the host build runs it"
#endif
