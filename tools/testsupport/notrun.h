// The exit status by which a test program says that it did not run, or not all of it:
// CTest shows it as not run (SKIP_RETURN_CODE in cmake/KestravaHelpers.cmake), and CI
// counts it as failed. Any other status but 0 is a failure.
#pragma once

constexpr int kNotRunStatus = 77;
