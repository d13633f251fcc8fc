#pragma once
// The two URL schemes of sign-in and connector links ("claude", "msauth.com.anthropic.claudefordesktop"),
// taken over for this program and given back. Taking records, in the program's own settings, the
// handler each scheme had, and giving back restores that one (Claude desktop's entry when none was
// recorded); a scheme some other program has taken since is left alone.
//
// No Qt. Every call may run child processes (xdg-mime): the owner calls take() off the GUI thread.
// Calls are serialised by a lock; giveBack() also cancels every take() asked for before it, so a
// take that was still queued when the program quit never runs after the schemes went back.

#include "core/common/Defaults.h"
#include "platform/SchemeHandlers.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace ambervale::app {

class LinkSchemes {
public:
    struct Setup {
        std::shared_ptr<platform::SchemeHandlers> handlers;
        std::shared_ptr<Defaults> defaults;
        std::string executable; // this program, started with the link
        // Claude desktop's entry (made when it has none yet); none: Claude desktop is not installed.
        std::function<std::optional<std::string>()> claudeEntry;
    };

    static constexpr std::array<const char*, 2> schemes = {"claude", "msauth.com.anthropic.claudefordesktop"};
    // The entry written for this program when none is installed.
    static constexpr const char* entryID = "veltrane-links.desktop";
    // The settings key of the handlers the schemes had before this program took them.
    static constexpr const char* previousKey = "returnLinks.previousHandlers";

    explicit LinkSchemes(Setup setup);

    // What a take asked for now carries; a giveBack() since makes it stale.
    std::uint64_t ticket() const { return generation_.load(); }
    // Makes this program the handler of each scheme it does not handle yet, unless the ticket is stale.
    void take(std::uint64_t ticket);
    // For each scheme this program handles: the recorded handler again, else Claude desktop's.
    void giveBack();
    // Whether the entry starts this program.
    bool isOurs(const std::string& entry);

private:
    std::optional<std::string> recorded(const std::string& scheme) const;
    void record(const std::string& scheme, const std::optional<std::string>& entry);

    Setup setup_;
    std::mutex lock_;
    std::atomic<std::uint64_t> generation_{0};
};

} // namespace ambervale::app
