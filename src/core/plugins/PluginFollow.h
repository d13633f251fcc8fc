#pragma once
// One account (the follower) following another's plugins (the leader): the follow record, and the
// plan of steps that would bring the follower in line with what was last read of both.

#include "core/plugins/InstalledPlugin.h"

#include <set>
#include <string>
#include <vector>

namespace ambervale::plugins {

struct PluginFollow {
    // One step of a plan; every step names one plugin id.
    struct Step {
        enum class Kind { copy, update, remove, enable, disable, ask, skip };
        Kind kind;
        std::string id;
        bool operator==(const Step&) const = default;
    };

    std::string leader;             // the followed account: "(default)" or the profile name
    std::set<std::string> managed;  // brought in by this follow, so it may take them out again
    std::set<std::string> skipped;  // brought in, then removed by the user: never brought back
    std::set<std::string> approved; // allowed by the user to run code, ask for a sign-in or bring plugins

    PluginFollow() = default;
    explicit PluginFollow(std::string leaderAccount) : leader(std::move(leaderAccount)) {}

    // The steps, in order, from the leader's and the follower's plugins as read and the follower's
    // marketplaces. Promises: no step names a web-account plugin; `skip` and `remove` name only
    // managed ids; `remove` steps come last, in ascending id order; an approved id never asks.
    std::vector<Step> plan(const std::vector<InstalledPlugin>& leaderPlugins,
                           const std::vector<InstalledPlugin>& followerPlugins,
                           const MarketplaceMap& followerMarketplaces) const;

    bool operator==(const PluginFollow&) const = default;
};

} // namespace ambervale::plugins
