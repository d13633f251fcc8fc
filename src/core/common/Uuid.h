#pragma once
#include <string>

namespace ambervale {
// A random (version 4) UUID in lower case, "xxxxxxxx-xxxx-4xxx-yxxx-xxxxxxxxxxxx".
std::string makeUUID();
// Same, upper case (the form some of Claude's own files use).
std::string makeUpperUUID();
} // namespace ambervale
