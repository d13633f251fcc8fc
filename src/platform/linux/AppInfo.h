#pragma once
// The application's information file: an Info.plist installed with the program (the settings a
// build carries, such as the relay back end's address). Read afresh on every call, nothing cached.
//
// Where it is: "<X>.app/Contents/Info.plist" for a program that runs from its application bundle
// ("<X>.app/Contents/MacOS/Veltrane"), "<prefix>/share/veltrane/Info.plist" for an installed program
// in "<prefix>/bin", else "Info.plist" beside the executable (the build tree). Tests point it
// elsewhere with AppInfoOverride.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace ambervale::platform {

namespace AppInfo {

// The file in force: an override when one is active, otherwise the installed file.
std::filesystem::path file();
// The string value of a top-level key; none when the file, the key or a string value is missing.
std::optional<std::string> string(std::string_view key);
// The application bundle the running program lives in (its real path, /proc/self/exe); none
// outside a bundle.
std::optional<std::filesystem::path> bundle();

} // namespace AppInfo

// Uses another information file for the lifetime of the object (tests).
class AppInfoOverride {
public:
    explicit AppInfoOverride(std::filesystem::path file);
    ~AppInfoOverride();
    AppInfoOverride(const AppInfoOverride&) = delete;
    AppInfoOverride& operator=(const AppInfoOverride&) = delete;

private:
    std::optional<std::filesystem::path> saved_;
};

} // namespace ambervale::platform
