/*
 * Turns launch at login on and off by writing or deleting one desktop entry, which is itself the
 * only state. isEnabled() reads that file anew each time, so a change made by another program
 * shows at once. setEnabled(true) builds the text with entryText() and replaces the file.
 */
#include "platform/linux/XdgAutostart.h"

#include "core/common/FileIO.h"
#include "core/common/Paths.h"
#include "core/common/Text.h"
#include "platform/linux/DesktopEntries.h"
#include "platform/linux/KeyFile.h"

#include <system_error>

namespace ambervale::platform {

namespace {

bool switchedOff(const std::string& text) {
    const auto keys = keyFileGroup(text, "Desktop Entry");
    auto is = [&](std::string_view key, std::string_view value) {
        auto it = keys.find(key);
        return it != keys.end() && it->second == value;
    };
    // Only these exact values switch an entry off; one with neither key counts as on.
    return is("Hidden", "true") || is("X-GNOME-Autostart-enabled", "false");
}

} // namespace

XdgAutostart::XdgAutostart(std::filesystem::path executable, std::filesystem::path entryFile)
    : executable_(std::move(executable)), entryFile_(std::move(entryFile)) {}

std::filesystem::path XdgAutostart::defaultEntryFile() {
    return paths().configHome / "autostart" / "Veltrane.desktop";
}

bool XdgAutostart::isEnabled() const {
    auto text = readFile(entryFile_);
    return text.ok() && !switchedOff(*text);
}

Result<std::string> XdgAutostart::entryText(const std::filesystem::path& executable) {
    const std::string path = executable.string();
    if (!executable.is_absolute())
        return Error("The application's path " + path + " is not absolute.");
    // The bytes are taken as unsigned so that UTF-8 bytes from 0x80 up pass; as signed chars they
    // would be negative and count as below 0x20.
    for (unsigned char c : path) {
        if (c < 0x20 || c == 0x7f)
            return Error("The application's path contains a control character and cannot be started at login.");
    }
    return desktopEntryText({{"Type", "Application"},
                             {"Name", "Ambervale"},
                             {"Comment", "All your Claude accounts, working together."},
                             {"Exec", desktopExecArgument(path)},
                             {"Terminal", "false"},
                             {"X-GNOME-Autostart-enabled", "true"}});
}

Result<void> XdgAutostart::setEnabled(bool enabled) {
    if (!enabled) {
        std::error_code ec;
        // Removing a file that is not there sets no error, so disabling twice succeeds.
        std::filesystem::remove(entryFile_, ec);
        if (ec)
            return systemError("Could not remove", entryFile_, ec.value());
        return success();
    }
    // Built before the disk is touched: a refused path leaves no folder and no entry behind.
    auto text = entryText(executable_);
    if (!text.ok())
        return text.error();
    if (auto made = createDirectories(entryFile_.parent_path(), 0700); !made.ok())
        return made.error();
    return writeFileAtomic(entryFile_, *text, {.newFileMode = 0644, .forceMode = std::nullopt});
}

} // namespace ambervale::platform
