// The board's follows: starting and stopping them, allowing waiting plugins, the periodic pass,
// and the engine that brings one follower in line with its leader.

#include "app/services/plugins/PluginBoard.h"

#include "app/model/AppModel.h"
#include "app/services/plugins/FollowSteps.h"
#include "core/common/Text.h"
#include "core/common/Uuid.h"

#include <algorithm>
#include <memory>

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

// One follower brought in line with its leader, stage by stage. Each stage hands over to the next
// from a background result on the GUI thread; the run holds what the stages share and is kept
// alive by the continuations that carry it. A run whose board is gone goes no further (the
// scheduler drops the board's results), and `done` is not called.
struct FollowRun {
    PluginBoard& board;
    std::string follower;
    PluginChanger changer;
    PluginBoard::Done done;
    std::string leader;            // the leader's key when the run started
    bool leaderListed = false;     // the board listed some plugin of the leader's
    bool leaderListsLocal = false; // … one installed in the leader's folder
    profiles::ClaudeProfile followerProfile;
    profiles::ClaudeProfile leaderProfile;
    // Set by the plan.
    std::set<std::string> approved; // the record's approvals when the plan was made
    std::vector<Step> steps;
    std::size_t next = 0; // the step to take next
    // What the run leaves behind: the plugins that wait for the user's OK, and the names it changed.
    std::vector<std::string> waiting;
    std::vector<std::string> changes;

    using Run = std::shared_ptr<FollowRun>;

    Scheduler& scheduler() const { return *board.services_.scheduler; }
    std::string followerName() const { return PluginBoard::displayName(followerProfile); }
    std::string leaderName() const { return PluginBoard::displayName(leaderProfile); }

    // The follow the run serves still stands: the follower still follows the same leader.
    bool stillFollows() const {
        auto record = board.follows_.find(follower);
        return record != board.follows_.end() && record->second.leader == leader;
    }

    // Both accounts need a Claude Code part; then the look at their files leaves the GUI thread.
    static void start(PluginBoard& board, const std::string& follower, const PluginChanger& changer,
                      PluginBoard::Done done) {
        auto record = board.follows_.find(follower);
        if (record == board.follows_.end()) {
            done();
            return;
        }
        auto followerProfile = board.profile(follower);
        auto leaderProfile = board.profile(record->second.leader);
        if (!followerProfile || !followerProfile->code || !leaderProfile || !leaderProfile->code) {
            done();
            return;
        }
        const std::string leader = record->second.leader;
        auto held = board.plugins_.find(leader);
        const bool listed = held != board.plugins_.end() && !held->second.empty();
        const bool listsLocal = listed && std::any_of(held->second.begin(), held->second.end(),
                                                      [](const InstalledPlugin& p) { return !p.fromAccount; });
        checkFiles(std::make_shared<FollowRun>(FollowRun{.board = board,
                                                         .follower = follower,
                                                         .changer = changer,
                                                         .done = std::move(done),
                                                         .leader = leader,
                                                         .leaderListed = listed,
                                                         .leaderListsLocal = listsLocal,
                                                         .followerProfile = *followerProfile,
                                                         .leaderProfile = *leaderProfile}));
    }

    static void checkFiles(Run run) {
        run->scheduler().offThread(
            &run->board,
            [followerDir = run->followerProfile.code->configDir, leaderDir = run->leaderProfile.code->configDir,
             listed = run->leaderListed, listsLocal = run->leaderListsLocal] {
                return checkFollowFiles(followerDir, leaderDir, listed, listsLocal);
            },
            [run](FollowFiles files) {
                if (!run->stillFollows() || files != FollowFiles::ready)
                    return run->done();
                plan(run);
            });
    }

    // The steps, from the record as it stands now and what the board last read.
    static void plan(Run run) {
        const PluginFollow& record = run->board.follows_.at(run->follower);
        run->approved = record.approved;
        run->steps = run->board.plan(run->follower, record);
        takeSteps(run);
    }

    // Takes the steps in order until one goes off the GUI thread; that one comes back to
    // stepTaken, which carries on here. Skips and questions are settled on the spot; a step tried
    // within the hour for the same leader plugins is left out; a copy of what the leader no longer
    // lists ends here, its attempt still recorded.
    static void takeSteps(Run run) {
        PluginBoard& board = run->board;
        for (; run->next < run->steps.size(); ++run->next) {
            if (!run->stillFollows()) {
                // The follow ended or changed meanwhile: stop here, without the end.
                return run->done();
            }
            const Step& step = run->steps[run->next];
            if (step.kind == Kind::skip) {
                board.editFollow(run->follower, [&](PluginFollow& e) {
                    e.managed.erase(step.id);
                    e.skipped.insert(step.id);
                });
                continue;
            }
            if (step.kind == Kind::ask) {
                run->waiting.push_back(step.id);
                continue;
            }
            if (!due(*run, step))
                continue;
            board.setWorking("Bringing " + run->followerName() + " in line with " + run->leaderName() + "…");
            std::optional<InstalledPlugin> leaderCopy = board.plugin({run->leader, step.id});
            if (step.kind == Kind::copy && !leaderCopy)
                continue;
            const bool approvedCode = run->approved.count(step.id) && leaderCopy && leaderCopy->contents.runsCode;
            FollowChange change{.step = step,
                                .leaderCopy = std::move(leaderCopy),
                                .approvedCode = approvedCode,
                                .code = *run->followerProfile.code,
                                .isDefault = run->followerProfile.isDefault};
            return takeStep(std::move(run), std::move(change));
        }
        finish(std::move(run));
    }

    // Whether the step may be tried now, recording the attempt when it may: not when the same step
    // was tried within the hour while the leader held the same plugins at the same versions.
    static bool due(FollowRun& run, const Step& step) {
        PluginBoard& board = run.board;
        std::string fingerprint;
        if (auto held = board.plugins_.find(run.leader); held != board.plugins_.end())
            for (const auto& p : held->second)
                fingerprint += p.id + " " + p.version;
        const std::string key = run.follower + " " + kindName(step.kind) + ":" + step.id + " " + fingerprint;
        const TimePoint at = run.scheduler().now();
        if (auto tried = board.tried_.find(key); tried != board.tried_.end() && at - tried->second < retryAfter)
            return false;
        board.tried_[key] = at;
        return true;
    }

    static void takeStep(Run run, FollowChange change) {
        run->scheduler().offThread(
            &run->board, [changer = run->changer, change] { return makeFollowChange(changer, change); },
            [run, change](Result<PluginChanger::Outcome>&& outcome) { stepTaken(run, change, outcome); });
    }

    // A step's result: the record and the run's lists follow it, and a failure is shown; either
    // way the next step comes.
    static void stepTaken(Run run, const FollowChange& change, const Result<PluginChanger::Outcome>& outcome) {
        PluginBoard& board = run->board;
        const Step& step = change.step;
        if (!outcome.ok()) {
            board.setMessage(PluginBoard::Message{run->followerName() + " couldn't follow " + run->leaderName() + ": " +
                                                      outcome.error().message,
                                                  true,
                                                  {}});
        } else {
            const bool off = *outcome == PluginChanger::Outcome::turnedOff;
            switch (step.kind) {
            case Kind::copy:
                board.editFollow(run->follower, [&](PluginFollow& e) { e.managed.insert(step.id); });
                run->changes.push_back(change.leaderCopy->name);
                if (off)
                    run->waiting.push_back(step.id);
                break;
            case Kind::update: {
                if (off)
                    run->waiting.push_back(step.id);
                auto nowCopy = board.plugin({run->leader, step.id});
                run->changes.push_back(nowCopy ? nowCopy->name : step.id);
                break;
            }
            case Kind::remove:
                board.editFollow(run->follower, [&](PluginFollow& e) {
                    e.managed.erase(step.id);
                    e.approved.erase(step.id);
                });
                run->changes.push_back(step.id.substr(0, step.id.find('@')));
                break;
            default:
                break;
            }
        }
        ++run->next;
        takeSteps(std::move(run));
    }

    // Every step taken: the waiting plugins (announced once each), the names changed, then `done`.
    static void finish(Run run) {
        PluginBoard& board = run->board;
        const std::string f = run->followerName();
        board.setWaiting(run->follower, run->waiting);
        bool fresh = false;
        for (const auto& id : run->waiting)
            fresh |= board.announced_.insert(run->follower + " " + id).second;
        if (fresh && board.model_)
            board.model_->notify(f + " has plugins waiting",
                                 "They run code or need a sign-in. Open Plugins in Ambervale to look at them.");
        if (!run->changes.empty())
            board.setMessage(PluginBoard::Message{
                f + " is in line with " + run->leaderName() + ": " + join(run->changes, ", ") + ".", false, {}});
        run->done();
    }
};

void PluginBoard::bringInLine(const std::string& follower, const PluginChanger& changer, Done done) {
    FollowRun::start(*this, follower, changer, std::move(done));
}

} // namespace ambervale::app
