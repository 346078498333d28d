// Which actions run with the package stores open.
#pragma once

#include <string>

// True for exactly the 26 actions that the dispatchers open the stores for
// (all 8 JSON actions and 18 form actions); false for any other text.
bool NeedsDatabase(const std::string& action);
