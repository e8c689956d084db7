#pragma once

#include <string_view>

namespace vorn {

// The start-up removal pass: fetches "delete.txt" beside the file server's base address and
// removes the listed files and empty folders inside the game folder. Reports only through lines
// on standard output; every failure to reach the list ends the pass silently.
void deleteFilesOnStartup();

// Removes what a removal list names, line by line, in order.
void removeListedFiles(std::string_view list);

} // namespace vorn
