// Veltrane: the Ambervale tray application. With no display, or with --headless, it runs the
// messaging service alone.

#include <cstdio>
#include <cstring>

int main(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--version") == 0) {
            std::puts("Veltrane (Ambervale) 0.1.0");
            return 0;
        }
    }
    std::puts("Veltrane (Ambervale): all your Claude accounts, working together.");
    return 0;
}
