#include "platform/linux/LinuxScriptApplets.h"

#include "core/common/FileIO.h"
#include "core/common/Paths.h"
#include "core/common/Process.h"
#include "platform/IconImage.h"
#include "platform/InfoPlist.h"

#include <cstdlib>
#include <system_error>
#include <unistd.h>

namespace fs = std::filesystem;

namespace ambervale::platform {

namespace {

std::string defaultIcon() {
    // Four bytes make one pixel, so 128 by 128 needs 65,536 of them and the loop steps by 4. Alpha
    // must be raised to 255, since the zero fill would leave the icon fully transparent.
    Bitmap grey{128, 128, std::vector<uint8_t>(128 * 128 * 4, 0)};
    for (size_t i = 0; i < grey.rgba.size(); i += 4) {
        grey.rgba[i] = grey.rgba[i + 1] = grey.rgba[i + 2] = 160;
        grey.rgba[i + 3] = 255;
    }
    return writeICNS(IconImage{{{"ic07", grey}}});
}

} // namespace

LinuxScriptApplets::LinuxScriptApplets(fs::path runner) : runner_(std::move(runner)) {}

fs::path LinuxScriptApplets::defaultRunner() {
    std::error_code ec;
    // The link names the running program itself, so the lookup beside it depends on neither the
    // current folder nor PATH.
    fs::path self = fs::read_symlink("/proc/self/exe", ec);
    if (!ec) {
        fs::path beside = self.parent_path() / "veltrane-applet";
        if (isExecutableFile(beside))
            return beside;
    }
    const char* search = std::getenv("PATH");
    std::string found = findInSearchPath("veltrane-applet", search ? search : "");
    // With no runner found, the bare name is returned rather than an empty path; compile tests the
    // runner before using it and names it in the error.
    return found.empty() ? fs::path("veltrane-applet") : fs::path(found);
}

Result<void> LinuxScriptApplets::compile(const std::string& source, const fs::path& bundle) {
    // The parsed command is used only to reject a script early; the source text itself is what
    // gets stored.
    if (auto command = parseDoShellScript(source); !command)
        return Error(bundle.filename().string() + ": " + command.error().message);
    if (!isExecutableFile(runner_))
        return Error("The applet runner " + runner_.string() + " is missing.");
    std::error_code ec;
    // symlink_status does not follow links, so even a dangling link at this path counts as
    // existing.
    if (fs::exists(fs::symlink_status(bundle, ec)))
        return Error(bundle.string() + " already exists.");

    const fs::path contents = bundle / "Contents";
    const fs::path macos = contents / "MacOS";
    const fs::path resources = contents / "Resources";
    for (const auto& folder : {macos, resources / "Scripts", resources / "bin"})
        if (auto made = createDirectories(folder, 0755); !made)
            return made.error();

    InfoPlist info;
    std::string name = bundle.stem().string();
    // This must match the file name of the runner copy in Contents/MacOS, just as the icon name
    // below must match applet.icns without its extension.
    info.setString("CFBundleExecutable", "applet");
    info.setString("CFBundleIconFile", "applet");
    info.setString("CFBundleIconName", "applet");
    info.setString("CFBundleName", name);
    info.setString("CFBundlePackageType", "APPL");
    info.setString("CFBundleInfoDictionaryVersion", "6.0");
    if (auto saved = info.save(infoPlistPath(bundle)); !saved)
        return saved.error();

    fs::copy_file(runner_, macos / "applet", fs::copy_options::overwrite_existing, ec);
    if (ec)
        return systemError("Could not copy the applet runner to", macos / "applet", ec.value());
    fs::permissions(macos / "applet",
                    fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec | fs::perms::others_read |
                        fs::perms::others_exec,
                    ec);
    // The target is resolved from the link's own folder, Contents/Resources/bin, so it leads to
    // Contents/MacOS/applet and still does after the bundle is moved.
    fs::create_symlink("../../MacOS/applet", resources / "bin" / "open", ec);
    if (ec)
        return systemError("Could not link", resources / "bin" / "open", ec.value());
    if (auto written = writeFileAtomic(compiledScriptPath(bundle), source, {.newFileMode = 0644}); !written)
        return written.error();
    if (auto written = writeFileAtomic(resources / "applet.icns", defaultIcon(), {.newFileMode = 0644}); !written)
        return written.error();
    return success();
}

Result<std::string> LinuxScriptApplets::decompile(const fs::path& bundle) {
    auto text = readFile(compiledScriptPath(bundle));
    if (!text)
        return Error(bundle.string() + " holds no compiled script.");
    return text;
}

} // namespace ambervale::platform
