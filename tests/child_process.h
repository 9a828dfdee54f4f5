// Runs a case that could hang (a deadlock, say) in a forked child with a deadline, so that the
// suite itself never hangs.
#pragma once

#include <gtest/gtest.h>

#include <functional>

// Passes when `body` returns in the child within `seconds` and the child records no failure;
// its failures print from the child.
::testing::AssertionResult ReturnsInChild(const std::function<void()>& body, unsigned seconds = 10);
