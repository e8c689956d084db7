#pragma once

#include <functional>

namespace vorn {

// Starts `task` on a detached thread. Background tasks are never joined or cancelled: each ends
// with its work or with the process. A task must not touch widgets; it posts its results to the
// UI thread instead.
void runInBackground(std::function<void()> task);

} // namespace vorn
