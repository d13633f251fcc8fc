// The applet runner. Copied into a launcher bundle as Contents/MacOS/applet, it reads the bundle's
// Contents/Resources/Scripts/main.scpt and runs its shell command with /bin/sh; the bundle's
// Contents/Resources/bin (holding "open", a link back to this program) comes first on PATH so the
// command's `open` is ours. Started as "open", it parses the arguments of `open` and opens.

#include "core/common/FileIO.h"
#include "platform/ScriptApplets.h"
#include "platform/linux/LinuxOpener.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;
using namespace ambervale;

namespace {

int fail(const std::string& message) {
    std::fprintf(stderr, "%s\n", message.c_str());
    return 1;
}

int openMain(const std::vector<std::string>& arguments) {
    auto request = platform::parseOpenArguments(arguments);
    if (!request)
        return fail(request.error().message);
    platform::LinuxOpener opener;
    if (auto opened = opener.open(*request); !opened)
        return fail(opened.error().message);
    return 0;
}

int appletMain() {
    std::error_code ec;
    fs::path self = fs::read_symlink("/proc/self/exe", ec);
    if (ec)
        return fail("The applet cannot find itself.");
    fs::path bundle = self.parent_path().parent_path().parent_path();
    auto source = readFile(platform::compiledScriptPath(bundle));
    if (!source)
        return fail(source.error().message);
    auto command = platform::parseDoShellScript(*source);
    if (!command)
        return fail(command.error().message);
    std::string path = (bundle / "Contents" / "Resources" / "bin").string();
    if (const char* inherited = std::getenv("PATH"); inherited && *inherited)
        path += std::string(":") + inherited;
    else
        path += ":/usr/local/bin:/usr/bin:/bin";
    ::setenv("PATH", path.c_str(), 1);
    ::execl("/bin/sh", "sh", "-c", command->c_str(), static_cast<char*>(nullptr));
    return fail("Could not run /bin/sh.");
}

} // namespace

int main(int argc, char** argv) {
    std::string name = argc > 0 ? fs::path(argv[0]).filename().string() : std::string();
    std::vector<std::string> arguments(argv + (argc > 0 ? 1 : 0), argv + argc);
    if (name == "open")
        return openMain(arguments);
    return appletMain();
}
