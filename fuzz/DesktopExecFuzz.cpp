// The Exec line of a desktop entry, as any program may install one where the scheme handlers are
// looked up.

#include "FuzzSupport.h"
#include "platform/linux/DesktopEntries.h"

using namespace ambervale;
using namespace ambervale::platform;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input = fuzz::bytes(data, size);
    if (auto arguments = desktopExecArguments(input)) {
        // Every argument read, written back as an Exec value, reads back as itself alone.
        for (const std::string& argument : *arguments) {
            auto again = desktopExecArguments(desktopExecArgument(argument));
            fuzz::require(again.ok() && again->size() == 1 && again->front() == argument);
        }
    }
    (void)desktopExecProgram(input);
    return 0;
}
