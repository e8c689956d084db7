#pragma once

#include <string>

namespace vorn {

// Starts the process's one exit watcher, which quits the application once a game started by the
// launcher has exited, counting processes named `executable`. Both launcher windows ask for it;
// while it watches, further calls do nothing.
void startExitWatcher(const std::string& executable);

// Ends the watch and waits for its thread.
void stopExitWatcher();

} // namespace vorn
