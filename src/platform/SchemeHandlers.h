#pragma once
// Which application the desktop opens the links of a URL scheme with, and making another one the
// default (what Launch Services answers and sets on a Mac). Applications are named by their
// desktop entry id ("name.desktop"); the Linux form asks xdg-mime and reads the entries
// (platform/linux/XdgSchemeHandlers.h).
//
// Every call may block on a child process: call it off the GUI thread where that matters. Calls
// may come from any thread.

#include "core/common/Result.h"

#include <optional>
#include <string>

namespace ambervale::platform {

class SchemeHandlers {
public:
    virtual ~SchemeHandlers() = default;

    // The entry of the application that opens "<scheme>://…" links; none when no application is
    // registered for it (or the desktop cannot tell).
    virtual std::optional<std::string> defaultHandler(const std::string& scheme) = 0;
    // Makes the entry the default application for the scheme.
    virtual Result<void> setDefaultHandler(const std::string& scheme, const std::string& entry) = 0;
    // The real path of the program the entry starts; none when the entry is not installed or names
    // no program that exists.
    virtual std::optional<std::string> executable(const std::string& entry) = 0;
    // The first installed entry, in the desktop's order, that starts `executable` (compared by real
    // path); none when no entry does.
    virtual std::optional<std::string> entryStarting(const std::string& executable) = 0;
    // An entry that starts `executable` with the link as its argument: an installed one, else the
    // entry `id` written for it under the user's applications (named `name`, kept out of the menus).
    // Returns the id of the entry.
    virtual Result<std::string> ensureLinkEntry(const std::string& executable, const std::string& id,
                                                const std::string& name) = 0;
};

} // namespace ambervale::platform
