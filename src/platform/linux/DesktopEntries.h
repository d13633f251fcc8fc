#pragma once
// Desktop entries: how bundles are made known to Linux desktops, and the quoting rules of the
// entries' Exec lines.

#include "core/common/Result.h"
#include "platform/AppRegistration.h"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ambervale::platform {

// Entries "veltrane-<bundle id or name>.desktop" in `applicationsFolder` (by default
// $XDG_DATA_HOME/applications), with the bundle's first icon image beside them in "icons".
// Each entry records its bundle under "X-Veltrane-Bundle", which is how it is found again.
class DesktopEntries final : public AppRegistration {
public:
    explicit DesktopEntries(std::filesystem::path applicationsFolder);
    static std::filesystem::path defaultFolder();

    Result<void> registerApp(const std::filesystem::path& bundle) override;
    Result<void> unregisterApp(const std::filesystem::path& bundle) override;

    // The entry file a bundle gets.
    std::filesystem::path entryPath(const std::filesystem::path& bundle) const;

private:
    std::filesystem::path folder_;
};

// A desktop entry string value: backslash, line breaks and tabs escaped, so it stays on its line.
std::string desktopEntryString(const std::string& value);

// One "Key=value" line of a desktop entry, the value as it stands in the file (a string through
// desktopEntryString, an Exec value through desktopExecArgument, or a plain word).
struct DesktopEntryKey {
    std::string_view key;
    std::string value;
};

// The text of a desktop entry file: the "[Desktop Entry]" group with a line per key, in order. A line
// break left in a value is written as its escape, so no value can add a key of its own.
std::string desktopEntryText(const std::vector<DesktopEntryKey>& keys);

// A value for the Exec key: quoted per the desktop entry rules when it needs quoting ("%" doubled,
// `"`, "`", "$" and "\" escaped inside double quotes), then escaped as a desktop entry string.
std::string desktopExecArgument(const std::string& argument);

// The arguments of an Exec value as written in an entry (string escapes undone, then the quoting
// rules above), with "%%" as "%" and the other field codes ("%u", "%F", …) left out. An error for
// an unclosed quote or a reserved character outside quotes.
Result<std::vector<std::string>> desktopExecArguments(std::string_view exec);
// The program an Exec value starts: its first argument, past an "env" with its NAME=VALUE words.
std::optional<std::string> desktopExecProgram(std::string_view exec);

} // namespace ambervale::platform
