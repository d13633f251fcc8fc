#pragma once
// Script applets on Linux: the bundle's executable is the applet runner ("veltrane-applet"), which
// runs the bundle's compiled script when started.

#include "core/common/Result.h"
#include "platform/ScriptApplets.h"

#include <filesystem>
#include <string>

namespace ambervale::platform {

// Applets on Linux: `runner` is the applet runner program copied into every bundle.
class LinuxScriptApplets final : public ScriptApplets {
public:
    explicit LinuxScriptApplets(std::filesystem::path runner);
    // The runner installed beside this program ("veltrane-applet"), else the one on PATH.
    static std::filesystem::path defaultRunner();

    Result<void> compile(const std::string& source, const std::filesystem::path& bundle) override;
    Result<std::string> decompile(const std::filesystem::path& bundle) override;

private:
    std::filesystem::path runner_;
};

} // namespace ambervale::platform
