#pragma once
// A process table the test fills in: which pids run, when they started, what they run. Pids it was
// not told about do not run. Safe to change from the test while the code under test reads it.

#include "platform/ProcessTable.h"

#include <mutex>

namespace ambervale::testing {

class FakeProcessTable final : public platform::ProcessTable {
public:
    struct Process {
        std::optional<std::uint64_t> startTicks;
        std::optional<std::filesystem::path> executable;
        std::map<std::string, std::string> environment;
    };

    // `pid` runs from now on, as `process` (replacing what was said of it before).
    void add(std::int32_t pid, Process process = {}) {
        std::lock_guard guard(lock_);
        processes_[pid] = std::move(process);
        ++generation_;
    }
    void remove(std::int32_t pid) {
        std::lock_guard guard(lock_);
        processes_.erase(pid);
        ++generation_;
    }
    void setPidDomain(std::string domain) {
        std::lock_guard guard(lock_);
        domain_ = std::move(domain);
    }

    bool isAlive(std::int32_t pid) const override { return find(pid).has_value(); }
    std::optional<std::uint64_t> startTicks(std::int32_t pid) const override {
        auto p = find(pid);
        return p ? p->startTicks : std::nullopt;
    }
    bool isRunning(std::int32_t pid, std::uint64_t ticks) const override {
        auto p = find(pid);
        return p && (!p->startTicks || *p->startTicks == ticks);
    }
    std::uint64_t runningGeneration() const override {
        std::lock_guard guard(lock_);
        return generation_;
    }
    std::optional<std::filesystem::path> executablePath(std::int32_t pid) const override {
        auto p = find(pid);
        return p ? p->executable : std::nullopt;
    }
    std::optional<std::map<std::string, std::string>> environment(std::int32_t pid) const override {
        auto p = find(pid);
        return p ? std::optional(p->environment) : std::nullopt;
    }
    std::vector<std::int32_t> processIDs() const override {
        std::lock_guard guard(lock_);
        std::vector<std::int32_t> pids;
        for (const auto& [pid, process] : processes_)
            pids.push_back(pid);
        return pids;
    }
    std::string pidDomain() const override {
        std::lock_guard guard(lock_);
        return domain_;
    }

private:
    std::optional<Process> find(std::int32_t pid) const {
        std::lock_guard guard(lock_);
        auto it = processes_.find(pid);
        return it == processes_.end() ? std::nullopt : std::optional(it->second);
    }

    mutable std::mutex lock_;
    std::map<std::int32_t, Process> processes_;
    std::string domain_ = "linux:test";
    std::uint64_t generation_ = 0;
};

} // namespace ambervale::testing
