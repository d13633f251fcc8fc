/*
 * Answers which sessions of a folder are running from a cache kept in three layers: parsed entries
 * by file name, pointers to them in sorted order, and the live records copied from those. Each
 * call first turns the watch's notices into marks on the folders, then liveOf rebuilds just the
 * layers that the marks or a changed process generation made stale. A change in a lower layer must
 * therefore clear the flag of the one above it.
 */
#include "core/messaging/RegistryView.h"

#include "core/common/Text.h"

#include <algorithm>

namespace fs = std::filesystem;

namespace ambervale::messaging {

RegistryView::RegistryView(std::shared_ptr<platform::FolderWatch> watch) : watch_(std::move(watch)) {}

// Lowers a flag and nothing else; the old entries stay in memory until readInFull replaces them.
void RegistryView::invalidate() {
    for (auto& [dir, folder] : folders_)
        folder.complete = false;
}

void RegistryView::retainOnly(const std::vector<fs::path>& folders) {
    for (auto it = folders_.begin(); it != folders_.end();) {
        const bool keep =
            std::any_of(folders.begin(), folders.end(), [&](const fs::path& f) { return f == it->first; });
        if (keep) {
            ++it;
            continue;
        }
        // The watch is told first, because erasing the element destroys the key that names the
        // folder.
        if (watch_)
            watch_->remove(it->first);
        it = folders_.erase(it);
    }
}

std::size_t RegistryView::heldEntries() const {
    std::size_t count = 0;
    for (const auto& [dir, folder] : folders_)
        count += folder.entries.size();
    return count;
}

void RegistryView::takeNotices() {
    if (!watch_)
        return;
    auto changes = watch_->takeChanges();
    // After an overflow the list of names has gaps, and nothing tells which folders they concern,
    // so all of them are read again.
    if (changes.overflow)
        invalidate();
    for (const auto& lost : changes.lost)
        if (auto found = folders_.find(lost.string()); found != folders_.end())
            found->second.complete = false;
    for (auto& [dir, name] : changes.names) {
        auto found = folders_.find(dir.string());
        // A folder that is not complete needs no names, as its next read covers them all. The set
        // merges repeats: five notices for "12.json" lead to one read.
        if (found != folders_.end() && found->second.complete && endsWith(name, ".json"))
            found->second.dirty.insert(std::move(name));
    }
}

void RegistryView::readInFull(const fs::path& dir, Folder& folder) {
    ++fullReads_;
    folder.entries.clear();
    folder.dirty.clear();
    // The sorted pointers refer to the entries just cleared, so they must not be used until liveOf
    // has rebuilt them.
    folder.sortedValid = false;
    std::error_code ec;
    fs::directory_iterator it(dir, ec);
    // Complete only while notices keep it so; otherwise every scan reads it again.
    folder.complete = !ec && watch_ && watch_->isWatching(dir);
    if (ec)
        return;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) {
            folder.complete = false;
            break;
        }
        std::string name = it->path().filename().string();
        if (!endsWith(name, ".json"))
            continue;
        if (auto entry = Registry::readEntry(dir, it->path()))
            folder.entries.emplace(std::move(name), std::move(*entry));
    }
}

const std::vector<SessionRecord>& RegistryView::live(const fs::path& sessionsDir, std::int32_t excludingPID,
                                                     const platform::ProcessTable& processes) {
    takeNotices();
    return liveOf(sessionsDir, excludingPID, processes, processes.runningGeneration());
}

void RegistryView::refresh(const std::vector<fs::path>& folders, std::int32_t excludingPID,
                           const platform::ProcessTable& processes) {
    takeNotices();
    const std::uint64_t processGeneration = processes.runningGeneration();
    for (const auto& folder : folders)
        (void)liveOf(folder, excludingPID, processes, processGeneration);
}

// `processGeneration` is asked of the table after the notices and before the liveness checks, so a
// process that ends during them moves it on for the next call.
const std::vector<SessionRecord>& RegistryView::liveOf(const fs::path& sessionsDir, std::int32_t excludingPID,
                                                       const platform::ProcessTable& processes,
                                                       std::uint64_t processGeneration) {
    // A folder asked about for the first time is created here with complete unset, which leads to
    // the full read below.
    Folder& folder = folders_[sessionsDir.string()];
    // The watch comes first, so nothing written after the full read below goes unnoticed.
    if (watch_ && !watch_->isWatching(sessionsDir) && watch_->add(sessionsDir))
        folder.complete = false;
    if (!folder.complete) {
        readInFull(sessionsDir, folder);
    } else if (!folder.dirty.empty()) {
        // A notice says only that a name changed. Reading the file decides the rest: a new or
        // rewritten entry is stored, and one that is gone or no longer readable is dropped.
        for (const auto& name : folder.dirty) {
            if (auto entry = Registry::readEntry(sessionsDir, sessionsDir / name))
                folder.entries.insert_or_assign(name, std::move(*entry));
            else
                folder.entries.erase(name);
        }
        folder.dirty.clear();
        folder.sortedValid = false;
    }
    // Map elements keep their address when others are inserted or erased, so pointers are enough
    // here. An erased entry leaves a dangling one, which is why each change of entries clears
    // sortedValid first.
    if (!folder.sortedValid) {
        folder.liveValid = false;
        folder.sorted.clear();
        for (const auto& [name, entry] : folder.entries)
            folder.sorted.push_back(&entry);
        std::sort(folder.sorted.begin(), folder.sorted.end(),
                  [](const Registry::Entry* a, const Registry::Entry* b) { return Registry::sortsBefore(*a, *b); });
        folder.sortedValid = true;
    }
    // The kept list answers one exact question: asking with another excluded pid, or after the
    // process generation moved, builds it anew.
    if (folder.liveValid && folder.liveExcluding == excludingPID && folder.liveGeneration == processGeneration)
        return folder.live;
    folder.live.clear();
    folder.live.reserve(folder.sorted.size());
    // Only isRunning's answers are covered by the generation; an entry without "procStart" is
    // asked about every time.
    bool reusable = true;
    for (const Registry::Entry* entry : folder.sorted) {
        if (entry->record.pid == excludingPID)
            continue;
        // Taken into account before the liveness test, so a dead entry without a start time also
        // prevents reuse; its pid may come to life again without the generation showing it.
        reusable = reusable && entry->procStart.has_value();
        if (Registry::isLive(*entry, processes))
            folder.live.push_back(entry->record);
    }
    folder.liveValid = reusable;
    folder.liveExcluding = excludingPID;
    folder.liveGeneration = processGeneration;
    // Counts rebuilds, not real differences: a list that comes out the same still moves it on.
    ++generation_;
    return folder.live;
}

// Mirrors the conditions under which liveOf does work, without changing anything, so a new reason
// to rebuild there has to be added here too. With no watch the answer is true even for an empty
// list of folders.
bool RegistryView::wouldRead(const std::vector<fs::path>& folders, std::int32_t excludingPID,
                             std::uint64_t processGeneration) const {
    if (!watch_)
        return true;
    for (const auto& dir : folders) {
        const auto found = folders_.find(dir.string());
        if (found == folders_.end())
            return true;
        const Folder& folder = found->second;
        if (!folder.complete || !folder.dirty.empty() || !folder.sortedValid || !folder.liveValid ||
            folder.liveExcluding != excludingPID || folder.liveGeneration != processGeneration ||
            !watch_->isWatching(dir))
            return true;
    }
    return false;
}

std::vector<SessionRecord> RegistryView::scan(const fs::path& sessionsDir, std::int32_t excludingPID,
                                              const platform::ProcessTable& processes) {
    // The return type makes this a copy, which stays valid when later calls rebuild the kept list.
    return live(sessionsDir, excludingPID, processes);
}

} // namespace ambervale::messaging
