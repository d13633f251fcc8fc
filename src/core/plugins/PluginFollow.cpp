/*
 * Compares the plugins read from a leader account with those of a follower and turns the
 * differences into an ordered list of steps; nothing is changed here. One pass over the leader's
 * plugins takes the verdict of PluginReader::move for each and refines it by the managed, skipped
 * and approved sets of the record. A second pass over the managed ids then adds removals for what
 * the leader no longer has.
 */
#include "core/plugins/PluginFollow.h"

#include "core/plugins/PluginReader.h"

#include <map>

namespace ambervale::plugins {

std::vector<PluginFollow::Step> PluginFollow::plan(const std::vector<InstalledPlugin>& leaderPlugins,
                                                   const std::vector<InstalledPlugin>& followerPlugins,
                                                   const MarketplaceMap& followerMarketplaces) const {
    using Kind = Step::Kind;
    // The follower's first copy of each id, as the reader gives every id once.
    std::map<std::string, const InstalledPlugin*> follower;
    for (const auto& p : followerPlugins)
        follower.emplace(p.id, &p);

    std::vector<Step> steps;
    std::set<std::string> leaderIDs;
    for (const auto& p : leaderPlugins) {
        // Entered before the web-account check, so an id the leader holds in that form is not
        // taken for a removal at the end.
        leaderIDs.insert(p.id);
        if (p.fromAccount)
            continue;
        const bool held = follower.count(p.id) > 0;
        if (managed.count(p.id) && !held) {
            steps.push_back({Kind::skip, p.id});
            continue;
        }
        if (skipped.count(p.id) && !held)
            continue;
        const bool mayAsk = !approved.count(p.id);
        switch (PluginReader::move(p, followerPlugins, followerMarketplaces).kind) {
        case PluginMove::Kind::copy:
            steps.push_back({p.contents.asksFirst() && mayAsk ? Kind::ask : Kind::copy, p.id});
            break;
        case PluginMove::Kind::update:
            steps.push_back({p.contents.asksFirst() && mayAsk ? Kind::ask : Kind::update, p.id});
            break;
        case PluginMove::Kind::same: {
            // move() answers `same` only after finding this id in followerPlugins, which also
            // filled the map, so at() cannot throw.
            const InstalledPlugin& q = *follower.at(p.id);
            if (p.enabled == q.enabled)
                break;
            if (p.enabled)
                // Turning on asks by the follower's own copy, which is what would run.
                steps.push_back({q.contents.asksFirst() && mayAsk ? Kind::ask : Kind::enable, p.id});
            else
                steps.push_back({Kind::disable, p.id});
            break;
        }
        case PluginMove::Kind::blocked:
            break;
        }
    }
    // std::set iterates in ascending order.
    for (const auto& id : managed)
        if (!leaderIDs.count(id) && follower.count(id))
            steps.push_back({Kind::remove, id});
    return steps;
}

} // namespace ambervale::plugins
