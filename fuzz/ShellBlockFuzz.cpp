// The user's shell start-up file, read for the block of commands we keep in it (the user and
// other programs write everything else, and may have edited the block). The commands read from it,
// written back, read again as the same commands, and writing them a second time changes no byte; a
// file we cannot keep byte for byte is never replaced.

#include "FuzzSupport.h"
#include "core/common/FileIO.h"
#include "core/profiles/ShellAliases.h"

#include <algorithm>
#include <filesystem>

using namespace ambervale;
using namespace ambervale::profiles;

namespace {

class FixedClock final : public Clock {
public:
    TimePoint now() const override { return fromEpochSeconds(1'800'000'000.0); }
};

bool holdsLineBreak(const std::string& line) {
    return line.find_first_of(std::string_view("\n\r\0", 3)) != std::string::npos;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string rc = (fuzz::scratchFolder() / ".zshrc").string();
    const std::string_view text = fuzz::bytes(data, size);
    fuzz::require(writeFileAtomic(rc, text).ok());
    const FixedClock clock;

    const auto lines = ShellAliases::readManagedLines(rc);
    (void)ShellAliases::stamp(rc);
    if (!lines) {
        // A file we cannot keep byte for byte is never replaced.
        fuzz::require(!ShellAliases::write({"alias a='claude'"}, rc, clock).ok());
        fuzz::require(readFile(rc).ok() && *readFile(rc) == text);
        return 0;
    }
    std::vector<std::string> commands;
    for (const auto& line : *lines) {
        fuzz::require(line.name == ShellAliases::managedName(line.line));
        commands.push_back(line.line);
    }
    const bool writable = std::none_of(commands.begin(), commands.end(), holdsLineBreak);
    const auto written = ShellAliases::write(commands, rc, clock);
    fuzz::require(written.ok() == writable);
    if (!written)
        return 0;
    // Without commands the block is gone, and a lone start marker before it and an end marker after
    // it (both the user's) may now make the block the next read finds.
    if (commands.empty())
        return 0;
    const auto again = ShellAliases::readManagedLines(rc);
    fuzz::require(again.ok() && *again == *lines);
    const auto bytes = readFile(rc);
    fuzz::require(bytes.ok() && ShellAliases::write(commands, rc, clock).ok());
    fuzz::require(readFile(rc).ok() && *readFile(rc) == *bytes);
    return 0;
}
