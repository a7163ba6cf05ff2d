#pragma once

#include "utils_global.h"

#include <QString>

#include <utility>

namespace Utils {

// What the exception being handled says to a user, for a worker that turns it into its
// error state (call inside a catch block): memory that could not be had says so; any
// other exception gives its own words.
UTILS_EXPORT QString failureText();

// task(), or failed(failureText()) when an exception leaves it: no thread of the
// program ends in one.
template <typename Task, typename Failed>
auto catchingFailure(Task &&task, Failed &&failed) -> decltype(task())
{
    try {
        return std::forward<Task>(task)();
    } catch (...) {
        return std::forward<Failed>(failed)(failureText());
    }
}

} // namespace Utils
