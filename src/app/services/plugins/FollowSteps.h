#pragma once
// The two parts of a follow pass that run off the GUI thread, as free functions of plain values:
// the look at both accounts' files that decides whether the pass may plan at all, and one planned
// step carried out in the follower through `claude plugin`. Both block their thread.

#include "core/common/Result.h"
#include "core/plugins/InstalledPlugin.h"
#include "core/plugins/PluginChanger.h"
#include "core/plugins/PluginFollow.h"

#include <optional>
#include <string>

namespace ambervale::app {

// What the files say about planning a follower's pass.
enum class FollowFiles {
    ready,            // plan it
    nothingToFollow,  // the board lists nothing of the leader's and the follower has no plugin file
    leaderUnreadable, // the leader's files cannot be read, or list plugins the board did not read
};

// Reads the follower's and the leader's plugin files. `leaderListed`: the board lists some plugin
// of the leader's; `leaderListsLocal`: one of them is installed in the leader's folder (not only in
// its web account). A leader that cannot be read must not look like one without plugins, or the
// pass would take the follow's plugins out of the follower.
FollowFiles checkFollowFiles(const std::string& followerDir, const std::string& leaderDir, bool leaderListed,
                             bool leaderListsLocal);

// One step of a follower's plan, with what it needs from the board.
struct FollowChange {
    plugins::PluginFollow::Step step;
    std::optional<plugins::InstalledPlugin> leaderCopy; // the leader's copy as listed now; a copy needs it
    bool approvedCode = false;                          // the user allowed it to run code
    plugins::PluginChanger::Code code;                  // the follower's Claude Code folder
    bool isDefault = false;                             // the follower is the default account
};

// Carries out one step in the follower: a copy (turned off afterwards when the leader's copy is
// off, unless the copy already turned it off for its code), an update, a removal, or turning on or
// off. `ask` and `skip` run nothing. Returns whether the step left the plugin turned off for code
// the user has not allowed, or the first command's failure. `Changer` is a PluginChanger, or a
// stand-in with its copy, update, remove and setEnabled.
template <typename Changer>
Result<plugins::PluginChanger::Outcome> makeFollowChange(const Changer& changer, const FollowChange& change) {
    using Kind = plugins::PluginFollow::Step::Kind;
    using Outcome = plugins::PluginChanger::Outcome;
    const auto& id = change.step.id;
    switch (change.step.kind) {
    case Kind::copy: {
        auto receipt = changer.copy(*change.leaderCopy, change.code, change.isDefault, change.approvedCode);
        if (!receipt)
            return receipt.error();
        if (!change.leaderCopy->enabled && receipt->outcome == Outcome::done)
            if (auto off = changer.setEnabled(id, false, change.code, change.isDefault); !off)
                return off.error();
        return receipt->outcome;
    }
    case Kind::update:
        return changer.update(id, change.code, change.isDefault, change.approvedCode);
    case Kind::remove:
        if (auto removed = changer.remove(id, change.code, change.isDefault); !removed)
            return removed.error();
        return Outcome::done;
    case Kind::enable:
    case Kind::disable:
        if (auto set = changer.setEnabled(id, change.step.kind == Kind::enable, change.code, change.isDefault); !set)
            return set.error();
        return Outcome::done;
    case Kind::ask:
    case Kind::skip:
        break;
    }
    return Outcome::done;
}

} // namespace ambervale::app
