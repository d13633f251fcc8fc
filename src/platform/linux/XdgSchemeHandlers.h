#pragma once
// URL scheme handlers on a freedesktop desktop: the default application of "x-scheme-handler/<scheme>"
// as xdg-mime reports and sets it (the user's mimeapps.list under $XDG_CONFIG_HOME), and the desktop
// entries under $XDG_DATA_HOME/applications and each $XDG_DATA_DIRS folder's "applications".
//
// xdg-mime runs with the folders of the Paths table in force ($XDG_CONFIG_HOME, $XDG_DATA_HOME) over
// the given environment, so a test's temporary home is the only one it reads or changes.

#include "core/common/Paths.h"
#include "platform/SchemeHandlers.h"

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace ambervale::platform {

class XdgSchemeHandlers final : public SchemeHandlers {
public:
    // xdg-mime and the data folders come from `environment` ($PATH, $XDG_DATA_DIRS and the desktop
    // it names), or from this process's environment read at each call.
    explicit XdgSchemeHandlers(std::optional<Environment> environment = std::nullopt);

    std::optional<std::string> defaultHandler(const std::string& scheme) override;
    Result<void> setDefaultHandler(const std::string& scheme, const std::string& entry) override;
    std::optional<std::string> executable(const std::string& entry) override;
    std::optional<std::string> entryStarting(const std::string& executable) override;
    Result<std::string> ensureLinkEntry(const std::string& executable, const std::string& id,
                                        const std::string& name) override;

    // The folders entries are looked up in, first one first.
    std::vector<std::filesystem::path> entryFolders() const;

private:
    Environment environment() const;
    std::optional<std::filesystem::path> entryFile(const std::string& id) const;

    std::optional<Environment> environment_;
};

// Whether an entry id is a plain "name.desktop" (no path, no control characters), the only form
// handed to xdg-mime.
bool isDesktopEntryID(const std::string& id);
// Whether a scheme is one xdg-mime can be asked about: letters, digits, "+", "-" and ".", starting
// with a letter.
bool isURLScheme(const std::string& scheme);

} // namespace ambervale::platform
