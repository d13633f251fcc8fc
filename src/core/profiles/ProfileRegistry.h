#pragma once
// "profiles.json", shared with `pellmoor`: read afresh on every call, changed conservatively
// (every unknown key kept, a ".bak" copy before each write), never written over a file that
// cannot be parsed or read.
//
// Writers are serialised: every change takes an exclusive lock on "profiles.json.lock" beside the
// file, reads the file under it, applies its change to what it read and replaces the file
// atomically before it lets go, so two writers (two copies of the program, or account operations
// running at once) never lose each other's entries.

#include "core/common/FileIO.h"
#include "core/common/Json.h"
#include "core/common/Result.h"
#include "core/profiles/ClaudeProfile.h"

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace ambervale::profiles::ProfileRegistry {

// $XDG_CONFIG_HOME/pellmoor (from the Paths table).
std::string directory();
std::string path();
// "profiles.json.lock" beside the file: the lock every writer takes.
std::string lockPath();

struct State {
    enum class Kind { missing, loaded, corrupt };
    Kind kind = Kind::missing;
    OrderedJson object; // the top-level object when loaded
    // Why a file that is there could not be used when it was not even read (not a regular file, too
    // large, unreadable): the error a change reports instead of the corrupt one.
    std::optional<Error> unreadable;
};

inline constexpr const char* corruptCode = "corrupt";
// "The registry at <path> exists but is not valid JSON. Refusing to overwrite it. Fix it by hand or
// restore <path>.bak."
Error corruptError(const std::string& registryPath);

// The error a change reports for a corrupt or unreadable state (code "corrupt" for both).
Error refusal(const State& state);

State readRaw();
bool isCorrupt();
// False only when the file is loaded and its "readProtection" is the JSON boolean false.
bool readProtection();
// The stored accounts in the order of the file; never fails.
std::vector<ClaudeProfile> load();

std::optional<ClaudeProfile> decode(const OrderedJson& entry);
OrderedJson encode(const ClaudeProfile& profile);

using Change = std::function<void(std::vector<OrderedJson>&)>;

// The registry held under its lock for a series of steps: read once when opened, changed in memory
// and on disk by each modify, released when the object goes. Account creation and removal hold one
// for their whole run, so their checks and their change see the same file.
class Locked {
public:
    static Result<Locked> open(std::chrono::milliseconds timeout = defaultLockTimeout);

    const State& state() const { return state_; }
    // The stored accounts and the read-protection switch of the state held.
    std::vector<ClaudeProfile> profiles() const;
    bool readProtection() const;
    // Whether a change can be written: the file is not corrupt or unreadable, and the place it is
    // written to is the file itself or a file of this user inside the home that a link leads to.
    Result<void> writable() const;

    // A change written out in full beside the file but not yet in place: commit() puts it there
    // (after the ".bak" copy) with a rename, which needs no further space on the disk.
    struct Prepared {
        PreparedWrite write;
        OrderedJson top;
    };
    Result<Prepared> prepare(const Change& change) const;
    Result<void> commit(Prepared& prepared);
    Result<void> modify(const Change& change);
    // Reads the file again (still under the lock), for a change after a writer that takes no lock.
    void reload();

private:
    FileLock lock_;
    State state_;
};

// The one way the file is written: a change to the list of entries, under the lock.
Result<void> modify(const Change& change, std::chrono::milliseconds timeout = defaultLockTimeout);
Result<void> add(const ClaudeProfile& profile);
Result<void> remove(const std::string& name);
// The changes of add and remove, for a Locked registry.
Change adding(const ClaudeProfile& profile);
Change removing(const std::string& name);
Result<void> updateDesktopColor(const std::string& name, const std::optional<std::string>& color);

} // namespace ambervale::profiles::ProfileRegistry
