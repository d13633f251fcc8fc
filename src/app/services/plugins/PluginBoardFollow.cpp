// The board's follows: starting and stopping them, allowing waiting plugins, the periodic pass,
// and the engine that brings one follower in line with its leader.

#include "app/services/plugins/PluginBoard.h"

#include "app/model/AppModel.h"
#include "core/common/FileIO.h"
#include "core/common/Json.h"
#include "core/common/Text.h"
#include "core/common/Uuid.h"
#include "core/plugins/PluginFiles.h"

#include <algorithm>
#include <filesystem>

namespace ambervale::app {

namespace {

using plugins::InstalledPlugin;
using plugins::PluginChanger;
using plugins::PluginFollow;
using Step = PluginFollow::Step;
using Kind = PluginFollow::Step::Kind;

constexpr Seconds passInterval{60.0};

constexpr Seconds retryAfter{3600.0};

const char* kindName(Kind k) {
    switch (k) {
    case Kind::copy:
        return "copy";
    case Kind::update:
        return "update";
    case Kind::remove:
        return "remove";
    case Kind::enable:
        return "enable";
    case Kind::disable:
        return "disable";
    case Kind::ask:
        return "ask";
    case Kind::skip:
        return "skip";
    }
    return "?";
}

// Whether the leader's own files can be read: its folder is there, its installed-plugins file
// reads as a JSON object, and what that file lists was read onto the board. A leader that cannot
// be read must not look like one without plugins, or the pass would take the follow's plugins out.
bool leaderReadable(const std::string& configDir, bool boardListsLocalPlugins) {
    namespace fs = std::filesystem;
    std::error_code ec;
    if (!fs::is_directory(configDir, ec))
        return false;
    auto bytes =
        readFile(fs::path(configDir) / "plugins/installed_plugins.json", {.maxBytes = plugins::PluginFiles::readLimit});
    if (!bytes)
        return false;
    auto parsed = parseJson(*bytes);
    if (!parsed || !parsed->is_object())
        return false;
    const Json* listed = member(*parsed, "plugins");
    bool listsSome = listed && listed->is_object() && !listed->empty();
    return !listsSome || boardListsLocalPlugins;
}

} // namespace

std::vector<Step> PluginBoard::plan(const std::string& follower, const PluginFollow& follow) const {
    static const std::vector<InstalledPlugin> none;
    static const plugins::MarketplaceMap noMarkets;
    auto leader = plugins_.find(follow.leader);
    auto own = plugins_.find(follower);
    auto markets = marketplaces_.find(follower);
    return follow.plan(leader == plugins_.end() ? none : leader->second, own == plugins_.end() ? none : own->second,
                       markets == marketplaces_.end() ? noMarkets : markets->second);
}

void PluginBoard::follow(const std::string& follower, const std::optional<std::string>& leader) {
    const std::string f = nameOf(follower);
    if (!leader) {
        setFollow(follower, std::nullopt);
        setWaiting(follower, {});
        saveFollows();
        setMessage(Message{f + " no longer follows anyone. Its plugins stay as they are.", false, {}});
        return;
    }
    const std::string l = nameOf(*leader);
    if (!plugins::PluginFollowStore::allowed(follower, *leader, follows_)) {
        setMessage(Message{l + " already follows " + f + ".", true, {}});
        return;
    }
    PluginFollow candidate(*leader);
    std::vector<Job> list;
    auto leaderPlugins = plugins_.find(*leader);
    for (const auto& step : plan(follower, candidate)) {
        if (step.kind != Kind::copy && step.kind != Kind::update && step.kind != Kind::ask)
            continue;
        if (leaderPlugins == plugins_.end())
            continue;
        auto it = std::find_if(leaderPlugins->second.begin(), leaderPlugins->second.end(),
                               [&](const InstalledPlugin& p) { return p.id == step.id; });
        if (it != leaderPlugins->second.end())
            list.push_back({*leader, follower, *it, plugin({follower, step.id}).has_value()});
    }
    QPointer<PluginBoard> self(this);
    setAsk(Ask{makeUUID(), f + " follows " + l + "?", "Follow", list,
               "From now on " + f + " gets what " + l +
                   " gets: new plugins, updates, and turning on or off. New plugins that run code wait for your OK. " +
                   f + "'s own plugins stay.",
               [self, follower, candidate, f, l] {
                   if (!self)
                       return;
                   // The record starts empty: confirming the follow allows nothing that runs code,
                   // asks for a sign-in or brings other plugins; those wait for the user's OK.
                   self->setFollow(follower, candidate);
                   self->saveFollows();
                   self->tried_.clear();
                   self->setMessage(Message{f + " now follows " + l + ".", false, {}});
                   self->lastFollow_ = TimePoint{};
                   self->followTick();
               }});
}

void PluginBoard::review(const std::string& follower) {
    auto record = follows_.find(follower);
    auto waits = waiting_.find(follower);
    if (record == follows_.end() || waits == waiting_.end())
        return;
    const std::string leader = record->second.leader;
    const std::vector<std::string> ids = waits->second;
    std::vector<Job> list;
    for (const auto& id : ids)
        if (auto p = plugin({leader, id}))
            list.push_back({leader, follower, *p, plugin({follower, id}).has_value()});
    const std::string x = list.size() == 1 ? list.front().plugin.name : std::to_string(list.size()) + " plugins";
    QPointer<PluginBoard> self(this);
    setAsk(Ask{
        makeUUID(), "Let " + nameOf(follower) + " have " + x + "?", "Allow", list, std::nullopt, [self, follower, ids] {
            if (!self)
                return;
            self->editFollow(follower, [&](PluginFollow& entry) { entry.approved.insert(ids.begin(), ids.end()); });
            self->setWaiting(follower, {});
            self->lastFollow_ = TimePoint{};
            self->followTick();
        }});
}

void PluginBoard::followTick() {
    ++followTicks_;
    const TimePoint now = services_.scheduler->now();
    if (follows_.empty() || !queueIdle() || now - lastFollow_ <= passInterval)
        return;
    lastFollow_ = now;
    enqueue(true, [](PluginBoard& board, const PluginChanger& changer, Done done) {
        QPointer<PluginBoard> self(&board);
        board.reload([self, changer, done] {
            if (!self)
                return;
            std::vector<std::string> followers;
            for (const auto& [key, record] : self->follows_)
                followers.push_back(key); // a std::map: ascending order
            forEach(
                followers.size(),
                [self, followers, changer](std::size_t i, std::function<void()> next) {
                    if (self)
                        self->bringInLine(followers[i], changer, next);
                },
                [self, done] {
                    if (self)
                        self->reload(done);
                });
        });
    });
}

void PluginBoard::bringInLine(const std::string& follower, const PluginChanger& changer, Done done) {
    auto record = follows_.find(follower);
    if (record == follows_.end()) {
        done();
        return;
    }
    auto followerProfile = profile(follower);
    auto leaderProfile = profile(record->second.leader);
    if (!followerProfile || !followerProfile->code || !leaderProfile || !leaderProfile->code) {
        done();
        return;
    }
    const std::string leaderKey = record->second.leader;
    auto held = plugins_.find(leaderKey);
    const bool leaderListed = held != plugins_.end() && !held->second.empty();
    const bool leaderListsLocal = leaderListed && std::any_of(held->second.begin(), held->second.end(),
                                                              [](const InstalledPlugin& p) { return !p.fromAccount; });
    const std::string followerDir = followerProfile->code->configDir;
    const std::string leaderDir = leaderProfile->code->configDir;

    // The file checks leave the GUI thread.
    struct Checks {
        bool followerFile = false;
        bool leaderReadable = false;
    };
    QPointer<PluginBoard> self(this);
    services_.scheduler->offThread(
        this,
        [followerDir, leaderDir, leaderListsLocal] {
            std::error_code ec;
            return Checks{std::filesystem::exists(followerDir + "/plugins/installed_plugins.json", ec),
                          leaderReadable(leaderDir, leaderListsLocal)};
        },
        [self, follower, changer, done, leaderKey, leaderListed, followerProfile, leaderProfile](Checks checks) {
            if (!self)
                return;
            auto current = self->follows_.find(follower);
            if (current == self->follows_.end() || current->second.leader != leaderKey ||
                !(leaderListed || checks.followerFile) || !checks.leaderReadable) {
                done();
                return;
            }
            const std::set<std::string> approved = current->second.approved;
            const auto steps = self->plan(follower, current->second);
            const std::string f = displayName(*followerProfile);
            const std::string l = displayName(*leaderProfile);
            const auto code = *followerProfile->code;
            const bool isDefault = followerProfile->isDefault;
            auto waitingList = std::make_shared<std::vector<std::string>>();
            auto changes = std::make_shared<std::vector<std::string>>();
            auto stopped = std::make_shared<bool>(false);

            auto updateRecord = [self, follower](const std::function<void(PluginFollow&)>& edit) {
                self->editFollow(follower, edit);
            };

            forEach(
                steps.size(),
                [=](std::size_t i, std::function<void()> next) {
                    if (!self)
                        return;
                    auto now = self->follows_.find(follower);
                    if (now == self->follows_.end() || now->second.leader != leaderKey) {
                        // The follow ended or changed meanwhile: stop here, without the end.
                        *stopped = true;
                        done();
                        return;
                    }
                    const Step step = steps[i];
                    if (step.kind == Kind::skip) {
                        updateRecord([&](PluginFollow& e) {
                            e.managed.erase(step.id);
                            e.skipped.insert(step.id);
                        });
                        next();
                        return;
                    }
                    if (step.kind == Kind::ask) {
                        waitingList->push_back(step.id);
                        next();
                        return;
                    }
                    std::string fingerprint;
                    if (auto lp = self->plugins_.find(leaderKey); lp != self->plugins_.end())
                        for (const auto& p : lp->second)
                            fingerprint += p.id + " " + p.version;
                    const std::string key = follower + " " + kindName(step.kind) + ":" + step.id + " " + fingerprint;
                    const TimePoint at = self->services_.scheduler->now();
                    if (auto t = self->tried_.find(key); t != self->tried_.end() && at - t->second < retryAfter) {
                        next();
                        return;
                    }
                    self->tried_[key] = at;

                    self->setWorking("Bringing " + f + " in line with " + l + "…");
                    // The leader's copy as the board lists it now; a copy of what it no longer lists
                    // ends here, its attempt still recorded.
                    std::optional<InstalledPlugin> leaderCopy = self->plugin({leaderKey, step.id});
                    if (step.kind == Kind::copy && !leaderCopy) {
                        next();
                        return;
                    }
                    const bool approvedCode = approved.count(step.id) && leaderCopy && leaderCopy->contents.runsCode;
                    self->services_.scheduler->offThread(
                        self,
                        [changer, step, leaderCopy, approvedCode, code, isDefault]() -> Result<bool> {
                            // Whether the step left the plugin turned off.
                            using Outcome = PluginChanger::Outcome;
                            switch (step.kind) {
                            case Kind::copy: {
                                auto receipt = changer.copy(*leaderCopy, code, isDefault, approvedCode);
                                if (!receipt)
                                    return receipt.error();
                                // Off in the leader: off here too (unless the copy already turned it off).
                                if (!leaderCopy->enabled && receipt->outcome == Outcome::done)
                                    if (auto off = changer.setEnabled(step.id, false, code, isDefault); !off)
                                        return off.error();
                                return receipt->outcome == Outcome::turnedOff;
                            }
                            case Kind::update: {
                                auto outcome = changer.update(step.id, code, isDefault, approvedCode);
                                if (!outcome)
                                    return outcome.error();
                                return *outcome == Outcome::turnedOff;
                            }
                            case Kind::remove:
                                if (auto r = changer.remove(step.id, code, isDefault); !r)
                                    return r.error();
                                return false;
                            default:
                                if (auto r = changer.setEnabled(step.id, step.kind == Kind::enable, code, isDefault);
                                    !r)
                                    return r.error();
                                return false;
                            }
                        },
                        [=](Result<bool>&& result) {
                            if (!result.ok()) {
                                self->setMessage(
                                    Message{f + " couldn't follow " + l + ": " + result.error().message, true, {}});
                                next();
                                return;
                            }
                            const bool off = *result;
                            switch (step.kind) {
                            case Kind::copy:
                                updateRecord([&](PluginFollow& e) { e.managed.insert(step.id); });
                                changes->push_back(leaderCopy->name);
                                if (off)
                                    waitingList->push_back(step.id);
                                break;
                            case Kind::update: {
                                if (off)
                                    waitingList->push_back(step.id);
                                auto nowCopy = self->plugin({leaderKey, step.id});
                                changes->push_back(nowCopy ? nowCopy->name : step.id);
                                break;
                            }
                            case Kind::remove:
                                updateRecord([&](PluginFollow& e) {
                                    e.managed.erase(step.id);
                                    e.approved.erase(step.id);
                                });
                                changes->push_back(step.id.substr(0, step.id.find('@')));
                                break;
                            default:
                                break;
                            }
                            next();
                        });
                },
                [=] {
                    if (!self || *stopped)
                        return;
                    self->setWaiting(follower, *waitingList);
                    bool fresh = false;
                    for (const auto& id : *waitingList)
                        fresh |= self->announced_.insert(follower + " " + id).second;
                    if (fresh && self->model_)
                        self->model_->notify(
                            f + " has plugins waiting",
                            "They run code or need a sign-in. Open Plugins in Ambervale to look at them.");
                    if (!changes->empty())
                        self->setMessage(
                            Message{f + " is in line with " + l + ": " + join(*changes, ", ") + ".", false, {}});
                    done();
                });
        });
}

} // namespace ambervale::app
