#pragma once
// One running copy of Veltrane per user. The running copy holds a lock on "instance.lock" and
// listens on "instance.sock", both in the private runtime folder ($XDG_RUNTIME_DIR/Veltrane, else
// "Veltrane-<uid>" in the temporary folder, or a folder in the state folder when another user took
// that name first; mode 0700).
//
// Every launch from the menu and every click on a link starts a new process. A new process of the
// same executable hands its links (or a bare "show the panel") to the running copy and ends. A new
// process of another executable (an installed update) asks the running copy to quit, waits 4 s for
// it, and otherwise ends it with SIGKILL, sent only to the process it identified (executable file
// and start time, through a pidfd); then it takes the lock itself. A lock left by a killed copy is
// free again (the kernel drops it with its holder), and its socket file is replaced.
//
// Nothing here needs Qt, so a hand-over finishes before the display module builds its application.

#include "core/common/Result.h"
#include "core/common/UniqueFd.h"

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace ambervale::app {

// One request line on the instance socket: a JSON object and a line feed.
//   {"open":["claude://…", …]}   links to handle; an empty list asks for the panel
//   {"quit":true}                 end the run as a normal quit does
//   {"show":"settings"}           open a main-window section or a window by its id
// The answer is {"ok":true} once the request has been taken, or {"error":"<why>"} for a request
// that is refused (not one of the shapes, more than 64 links, a line over 64 KiB).
struct InstanceRequest {
    enum class Kind { open, quit, show };
    Kind kind = Kind::open;
    std::vector<std::string> urls;
    std::string show; // for show: the id

    // An id is a few lower-case ASCII letters, digits and hyphens, as the window ids are.
    static constexpr std::size_t maxShowID = 64;
    static bool validShowID(std::string_view id);

    static constexpr std::size_t maxLine = 64 * 1024;
    static constexpr std::size_t maxURLs = 64;

    std::string encode() const; // with the final line feed
    // A line without its line feed. Anything else than the three shapes above is an error.
    static Result<InstanceRequest> parse(std::string_view line);
    bool operator==(const InstanceRequest&) const = default;
};

// The private folder of the lock and the socket, made (0700) and checked to be this user's own and
// private (an existing one that is not is refused, never tightened):
// $XDG_RUNTIME_DIR/Veltrane; without a runtime folder "Veltrane-<uid>" in the temporary folder, or,
// when that name is taken by anything but our own private folder, "Veltrane/runtime" in the state
// folder.
Result<std::filesystem::path> instanceFolder();

// Error::code of a request the running copy refused (its reason in the message).
inline constexpr const char* refusedCode = "refused";

// The lock of the running copy; released when destroyed (or when the process ends).
class InstanceLock {
public:
    ~InstanceLock() = default;
    InstanceLock(const InstanceLock&) = delete;
    InstanceLock& operator=(const InstanceLock&) = delete;

    const std::filesystem::path& folder() const { return folder_; }
    std::filesystem::path socketPath() const { return folder_ / "instance.sock"; }

    // Takes the lock without waiting; none while another process holds it.
    static std::unique_ptr<InstanceLock> tryTake(const std::filesystem::path& folder);
    // The pid of the process that holds the lock, when one does.
    static std::optional<pid_t> holder(const std::filesystem::path& folder);

private:
    InstanceLock(std::filesystem::path folder, UniqueFd fd) : folder_(std::move(folder)), fd_(std::move(fd)) {}
    std::filesystem::path folder_;
    UniqueFd fd_;
};

struct ClaimOptions {
    std::chrono::milliseconds quitWait{4000};   // how long another executable's copy gets to quit
    std::chrono::milliseconds killWait{200};    // the pause after SIGKILL
    std::chrono::milliseconds answerWait{5000}; // how long the running copy gets to answer or start listening
};

struct Claim {
    enum class Outcome {
        primary,    // this process is the running copy now: `lock` is held
        handedOver, // the running copy took the links; this process should end with status 0
        failed,     // `message` says why; this process should end with status 1
    };
    Outcome outcome = Outcome::failed;
    std::unique_ptr<InstanceLock> lock;
    std::string message;
    // For the caller's log: the copy that was replaced, and whether it needed SIGKILL.
    std::optional<pid_t> replaced;
    bool killed = false;
};

// Makes this process the running copy, or hands `urls` to the one that runs. With `show` the running
// copy is asked to open that section or window (after the links, when there are any); without links
// it is then not asked for the panel.
Claim claimSingleInstance(const std::vector<std::string>& urls, const ClaimOptions& options = {},
                          const std::optional<std::string>& show = std::nullopt);

// Connects to the instance socket, sends one request and waits for its answer. Returns the peer's
// pid (from the socket's credentials) on success.
Result<pid_t> sendInstanceRequest(const std::filesystem::path& socketPath, const InstanceRequest& request,
                                  std::chrono::milliseconds limit);

} // namespace ambervale::app
