#pragma once
// Drives the fake Claude Code session (tools/fake-claude-peer) from a test: starts it, waits until its
// entry is written and it listens, collects the lines it received, and tells it to send or change status.

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <sys/types.h>
#include <vector>

namespace ambervale::testing {

struct FakeClaudePeerOptions {
    std::filesystem::path sessionsDir; // the account's registry folder, which must exist
    std::string socketPath;            // where it listens (and what its entry names)
    std::string name = "worker";
    std::string version = "2.1.354";
    std::string status = "idle";
    int peerProtocol = 1;
    std::vector<std::string> omitKeys; // entry keys left out, e.g. a required one
    bool listen = true;                // false: the entry names a socket nobody listens on
    bool read = true;                  // false: connections are accepted and never read
};

class FakeClaudePeer {
public:
    // Starts the peer and waits (up to 10 s) until it is ready; null with `error` set when it is not.
    static std::unique_ptr<FakeClaudePeer> start(const FakeClaudePeerOptions& options, std::string* error = nullptr);
    // Ends the peer as a closed session ends: its entry and socket are removed.
    ~FakeClaudePeer();
    FakeClaudePeer(const FakeClaudePeer&) = delete;
    FakeClaudePeer& operator=(const FakeClaudePeer&) = delete;

    pid_t pid() const { return pid_; }
    const std::string& socketPath() const { return options_.socketPath; }
    std::filesystem::path entryPath() const;

    // Waits until `count` lines have arrived or `limit` passed; returns every line received so far.
    std::vector<std::string> waitForLines(std::size_t count,
                                          std::chrono::milliseconds limit = std::chrono::seconds(10));
    // Sends one line to a socket the way Claude Code does; empty on success, else what failed.
    std::string send(const std::string& socketPath, const std::string& line);
    // Rewrites the entry with another "status".
    void setStatus(const std::string& status);
    // Ends it with SIGKILL, as a crash: entry and socket stay behind.
    void crash();

private:
    FakeClaudePeer() = default;
    // Reads events until one named `event` arrives (collecting received lines on the way); the event's
    // JSON text, or empty on time-out or end of output.
    std::string waitForEvent(const std::string& event, std::chrono::milliseconds limit);
    bool readSome(std::chrono::milliseconds limit);
    void command(const std::string& json);

    FakeClaudePeerOptions options_;
    pid_t pid_ = -1;
    int input_ = -1;  // its standard input
    int output_ = -1; // its standard output
    std::string pending_;
    std::vector<std::string> events_;
    std::vector<std::string> lines_;
};

} // namespace ambervale::testing
