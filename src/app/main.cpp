// Veltrane: the Ambervale tray application. With no display, or with --headless, it runs the
// messaging service alone.

#include "app/Headless.h"

#include <cstdio>
#include <string>
#include <vector>

int main(int argc, char** argv) {
    const std::vector<std::string> arguments(argv + 1, argv + argc);
    for (const auto& argument : arguments) {
        if (argument == "--version") {
            std::puts("Veltrane (Ambervale) 0.1.0");
            return 0;
        }
    }
    if (ambervale::app::wantsHeadless(arguments, ambervale::currentEnvironment()))
        return ambervale::app::runHeadless();
    std::puts("Veltrane (Ambervale): all your Claude accounts, working together.");
    return 0;
}
