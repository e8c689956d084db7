#pragma once

namespace vorn {

// Asks the application to quit from any thread; the request is carried out on the UI thread.
void requestQuit();

} // namespace vorn
