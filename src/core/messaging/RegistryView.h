#pragma once
// A live view of a few sessions folders: what Registry::scan would answer, kept up to date from the
// folder watch's change notices instead of reading every entry for every message. Before each answer
// the pending notices are taken (without waiting) and only the files they name are read again, so
// the view is as fresh as a full rescan at that moment. Without a watch, or for a folder that cannot
// be watched, every scan reads the folder in full; invalidate() makes the next scan of every folder
// a full read as well (the service does that on every tick, to be safe from lost notices). The live
// list of a folder is kept too, and asked of the process table again only when an entry changed or
// the table's runningGeneration moved, so a message costs the same with 50 sessions as with 10.
//
// Not thread-safe: the messaging service uses it on its queue.

#include "core/messaging/Registry.h"
#include "platform/FolderWatch.h"

#include <map>
#include <memory>
#include <set>

namespace ambervale::messaging {

class RegistryView {
public:
    // `watch` may be null.
    explicit RegistryView(std::shared_ptr<platform::FolderWatch> watch = nullptr);

    // Registry::scan of the folder, as it stands now.
    std::vector<SessionRecord> scan(const std::filesystem::path& sessionsDir, std::int32_t excludingPID,
                                    const platform::ProcessTable& processes);
    // The same, without a copy: valid until the next call on this view.
    const std::vector<SessionRecord>& live(const std::filesystem::path& sessionsDir, std::int32_t excludingPID,
                                           const platform::ProcessTable& processes);
    // Brings the live lists of all `folders` up to date, taking the notices and the process table's
    // generation once for all of them; live() of one of them then answers the same until the next
    // notice or process end. For callers that look at every folder on each message.
    void refresh(const std::vector<std::filesystem::path>& folders, std::int32_t excludingPID,
                 const platform::ProcessTable& processes);
    // Whether refresh of `folders` would read anything or ask the process table about any entry, when
    // no change notice arrived since the last one and the table's generation is `processGeneration`:
    // false once every folder is watched, read and answered for that exclusion and generation.
    bool wouldRead(const std::vector<std::filesystem::path>& folders, std::int32_t excludingPID,
                   std::uint64_t processGeneration) const;
    // Moves on whenever an answer of live() or scan() may differ from the one before it.
    std::uint64_t generation() const { return generation_; }

    // The next scan of every folder reads it in full.
    void invalidate();
    // Forgets every folder not in `folders` (and stops watching it).
    void retainOnly(const std::vector<std::filesystem::path>& folders);

    // How many entries are held, over all folders (for tests of the memory bound).
    std::size_t heldEntries() const;
    // How many times a folder was read in full (for tests that the notices are used).
    std::size_t fullReads() const { return fullReads_; }

private:
    struct Folder {
        bool complete = false; // entries match the folder as of the last notices taken
        std::map<std::string, Registry::Entry> entries;
        std::set<std::string> dirty;
        std::vector<const Registry::Entry*> sorted;
        bool sortedValid = false;
        // The live records as last answered, for the exclusion and process-table generation then.
        std::vector<SessionRecord> live;
        bool liveValid = false;
        std::int32_t liveExcluding = 0;
        std::uint64_t liveGeneration = 0;
    };
    void takeNotices();
    const std::vector<SessionRecord>& liveOf(const std::filesystem::path& sessionsDir, std::int32_t excludingPID,
                                             const platform::ProcessTable& processes, std::uint64_t processGeneration);
    void readInFull(const std::filesystem::path& dir, Folder& folder);

    std::shared_ptr<platform::FolderWatch> watch_;
    std::map<std::string, Folder> folders_;
    std::size_t fullReads_ = 0;
    std::uint64_t generation_ = 0;
};

} // namespace ambervale::messaging
