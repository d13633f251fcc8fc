// Veltrane: the Ambervale tray application. With no display, or with --headless, it runs the
// messaging service alone; otherwise it loads its display module and runs the tray application.

#include "app/headless/Headless.h"
#include "core/common/Version.h"

#include <cstdio>
#include <dlfcn.h>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

namespace {

using DisplayEntry = int (*)(int, char**);

// The module lies beside the executable (build tree) or in ../lib/veltrane (installed).
std::vector<std::filesystem::path> displayModuleCandidates() {
    std::error_code ec;
    const auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
    const auto folder = ec ? std::filesystem::path(".") : self.parent_path();
    return {folder / "veltrane-gui.so", folder.parent_path() / "lib" / "veltrane" / "veltrane-gui.so"};
}

int runWithDisplay(int argc, char** argv) {
    std::string reasons;
    for (const auto& candidate : displayModuleCandidates()) {
        std::error_code ec;
        if (!std::filesystem::exists(candidate, ec))
            continue;
        void* module = ::dlopen(candidate.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (!module) {
            reasons += std::string("\n  ") + ::dlerror();
            continue;
        }
        if (auto entry = reinterpret_cast<DisplayEntry>(::dlsym(module, "veltrane_run_with_display")))
            return entry(argc, argv);
        reasons += "\n  " + candidate.string() + ": no entry point";
    }
    std::fprintf(stderr,
                 "Veltrane: the display module veltrane-gui.so could not be loaded.%s\n"
                 "Run with --headless for the messaging service alone.\n",
                 reasons.c_str());
    return 1;
}

} // namespace

int main(int argc, char** argv) {
    const std::vector<std::string> arguments(argv + 1, argv + argc);
    for (const auto& argument : arguments) {
        if (argument == "--version") {
            std::printf("Veltrane (Ambervale) %s\n", ambervale::kVersion);
            return 0;
        }
    }
    if (ambervale::app::wantsHeadless(arguments, ambervale::currentEnvironment()))
        return ambervale::app::runHeadless();
    return runWithDisplay(argc, argv);
}
