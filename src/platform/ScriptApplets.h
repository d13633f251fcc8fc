#pragma once
// Script applets: small application bundles whose executable runs a script kept inside the
// bundle, compiled from script source and readable back as source (what osacompile and
// osadecompile do for AppleScript applets).
//
// A compiled applet is laid out as:
//   Contents/Info.plist                 CFBundleExecutable "applet", CFBundleIconFile "applet"
//   Contents/MacOS/applet               the applet runner (runs the script on launch)
//   Contents/Resources/Scripts/main.scpt the script's source text
//   Contents/Resources/applet.icns      a plain default icon
//   Contents/Resources/bin/open         the runner again, answering to "open" for the script
// The one statement the runner understands is `do shell script "<command>"` with AppleScript
// string escapes; the command runs under /bin/sh with the bundle's bin folder first on PATH.

#include "core/common/Result.h"

#include <filesystem>
#include <string>
#include <string_view>

namespace ambervale::platform {

class ScriptApplets {
public:
    virtual ~ScriptApplets() = default;
    // Builds a new applet bundle at `bundle` (which must not exist yet) from the script source.
    // Fails, writing nothing, when the source is not a script the runner understands.
    virtual Result<void> compile(const std::string& source, const std::filesystem::path& bundle) = 0;
    // The source text of an applet's compiled script.
    virtual Result<std::string> decompile(const std::filesystem::path& bundle) = 0;
};

// "Contents/Resources/Scripts/main.scpt" inside a bundle.
std::filesystem::path compiledScriptPath(const std::filesystem::path& bundle);

// The shell command of `do shell script "<command>"`, its AppleScript string escapes undone
// (\\ \" \n \t \r). Anything else, or text after the closing quote, is an error naming the line.
Result<std::string> parseDoShellScript(std::string_view source);

} // namespace ambervale::platform
