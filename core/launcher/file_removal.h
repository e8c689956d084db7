#pragma once

#include "core/net/http_client.h"

#include <string_view>

namespace vorn {

// The start-up removal pass: fetches "delete.txt" beside the file server's base address and
// removes the listed files and empty folders inside the game folder. Reports only through lines
// on standard output; every failure to reach the list ends the pass silently.
void deleteFilesOnStartup();
// The same pass through `client`, for a caller that chose the certificates it trusts.
void deleteFilesOnStartup(net::HttpClient& client);

// Removes what a removal list names, line by line, in order.
void removeListedFiles(std::string_view list);

} // namespace vorn
