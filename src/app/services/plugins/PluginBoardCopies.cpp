// The board's copying by drag and drop, removing and putting back, and turning plugins on and off.

#include "app/services/plugins/PluginBoard.h"

#include "core/common/Text.h"
#include "core/common/Uuid.h"

#include <algorithm>

namespace ambervale::app {

namespace {

using plugins::InstalledPlugin;
using plugins::PluginChanger;
using plugins::PluginMove;

// While the button is held, the next look at it comes after this interval, so a release can be
// noticed up to 0.12 s late.
constexpr Seconds dragPoll{0.12};
// The dragged items outlive the noticed release by this much, so code that reads them just after
// the button comes up still finds them. Together with the poll, they clear at most about 0.37 s
// after the release, scheduler delays aside.
constexpr Seconds dragRelease{0.25};

// The subject of a question about plugins: the plugin's name for one, else "<n> plugins".
std::string subject(const std::vector<std::string>& names, std::size_t distinct) {
    // The emptiness check keeps front() valid. With distinct = 3 the result is "3 plugins",
    // whatever the names are.
    return distinct == 1 && !names.empty() ? names.front() : std::to_string(distinct) + " plugins";
}

// Watches the primary button of one drag through the scheduler.
struct DragWatch : std::enable_shared_from_this<DragWatch> {
    // A QPointer turns null when the board is destroyed, which is what ends the watch early.
    QPointer<PluginBoard> board;
    std::shared_ptr<Scheduler> scheduler;
    std::function<bool()> down;
    // Each scheduled callback holds a shared_ptr to the watch, and nothing else keeps it once
    // beginDrag() returns. It therefore lives from one poll to the next and is freed after the
    // last callback. It must be created through make_shared, or shared_from_this() throws.
    void poll() {
        if (!board)
            return;
        if (down()) {
            scheduler->after(dragPoll, board, [self = shared_from_this()] { self->poll(); });
            return;
        }
        // No further poll is scheduled from here: the release is final for this watch, and
        // clearing the dragged items is its last act.
        scheduler->after(dragRelease, board, [self = shared_from_this()] {
            if (self->board)
                self->board->setDragging({});
        });
    }
};

} // namespace

// Call this while the primary button is already down: the first poll runs at once, and if it finds
// the button up, the drag is cleared 0.25 s later.
void PluginBoard::beginDrag(const Item& item) {
    // Grabbing a selected item drags the whole selection. Grabbing an unselected one drags that
    // item alone and leaves the selection as it was.
    if (selection_.count(item))
        setDragging(std::vector<Item>(selection_.begin(), selection_.end()));
    else
        setDragging({item});
    auto watch = std::make_shared<DragWatch>();
    watch->board = this;
    watch->scheduler = services_.scheduler;
    watch->down = services_.primaryButtonDown;
    watch->poll();
}

// Pairs every item with every account and keeps the pairs that need work, account by account. Two
// items dropped on three accounts give at most six jobs. Nothing is changed here, so drop() can
// still ask or explain before anything runs.
std::vector<PluginBoard::Job> PluginBoard::jobs(const std::vector<Item>& items,
                                                const std::vector<std::string>& accounts) const {
    std::vector<Job> out;
    for (const auto& account : accounts)
        for (const auto& item : items) {
            PluginMove m = move(item, account);
            // Pairs with nothing to do are dropped without a reason. If that empties the list,
            // drop() works the moves out again to find what to tell the user.
            if (!m.changes())
                continue;
            auto source = plugin(item);
            if (!source)
                continue;
            // The same plugin dragged from two accounts reaches a target once, and the earlier
            // item wins. With plugin P taken from A and then B and dropped on C, only the job from
            // A is kept.
            bool taken = std::any_of(out.begin(), out.end(),
                                     [&](const Job& j) { return j.to == account && j.plugin.id == source->id; });
            if (!taken)
                out.push_back({item.profile, account, *source, m.kind == PluginMove::Kind::update});
        }
    return out;
}

// No value means no confirmation is needed and the caller may start at once. An empty list gives
// no value too, so callers check for that case first.
std::optional<PluginBoard::Ask> PluginBoard::question(const std::vector<Job>& list) {
    if (list.empty())
        return std::nullopt;
    // One job that needs consent makes the whole list wait for the answer. Updates need it even
    // when the plugin itself wouldn't ask.
    bool needed =
        std::any_of(list.begin(), list.end(), [](const Job& j) { return j.update || j.plugin.contents.asksFirst(); });
    if (!needed)
        return std::nullopt;
    // Plugins are counted by id, not by job. One plugin going to three accounts is therefore asked
    // about by name, while two ids that share a name still count as two.
    std::vector<std::string> ids;
    std::vector<std::string> names;
    for (const auto& j : list)
        if (std::find(ids.begin(), ids.end(), j.plugin.id) == ids.end()) {
            ids.push_back(j.plugin.id);
            names.push_back(j.plugin.name);
        }
    // "Update" appears only when every job is an update; a mixed list is called "Copy".
    bool anyCopy = std::any_of(list.begin(), list.end(), [](const Job& j) { return !j.update; });
    const std::string verb = anyCopy ? "Copy" : "Update";
    QPointer<PluginBoard> self(this);
    // The list is captured by value, so accepting starts exactly the jobs that were shown, even if
    // the board has reloaded since. This is the path that passes approved = true to start().
    return Ask{makeUUID(), verb + " " + subject(names, ids.size()) + "?", verb, list, std::nullopt, [self, list] {
                   if (self)
                       self->start(list, true);
               }};
}

void PluginBoard::drop(const std::vector<Item>& items, const std::vector<std::string>& accounts) {
    auto list = jobs(items, accounts);
    if (!list.empty()) {
        if (auto q = question(list))
            setAsk(std::move(q));
        else
            start(std::move(list), false);
        return;
    }
    // No job came out, so the first blocked move supplies the explanation. If none is blocked, the
    // plugins count as already present.
    for (const auto& item : items)
        for (const auto& account : accounts) {
            // An item dropped on its own account is no obstacle worth reporting; a drop on that
            // account alone ends in the "Already there" message.
            if (account == item.profile)
                continue;
            PluginMove m = move(item, account);
            if (m.kind == PluginMove::Kind::blocked) {
                setMessage(Message{m.reason + ".", true, {}});
                return;
            }
        }
    setMessage(Message{"Already there, in the same or a newer version.", false, {}});
}

// Queues the jobs as one task. They run in list order, each starting when the one before calls
// next(), and the summary comes after the last. `approved` means that the user accepted the
// question for this very list.
void PluginBoard::start(std::vector<Job> list, bool approved) {
    setSelection({});
    enqueue(false, [list = std::move(list), approved](PluginBoard& board, const PluginChanger& changer, Done done) {
        struct Run {
            Receipts receipts;
            std::vector<std::string> turnedOff;
            std::vector<std::string> failures;
            std::size_t ran = 0; // jobs whose account was there and whose command succeeded
        };
        // The callbacks run after this function has returned, so they share the tallies through a
        // shared_ptr instead of referring to locals.
        auto run = std::make_shared<Run>();
        QPointer<PluginBoard> self(&board);
        forEach(
            list.size(),
            [self, list, approved, changer, run](std::size_t i, std::function<void()> next) {
                const Job& job = list[i];
                // Consent is passed on only where there is code to consent to: an approved update
                // of a plugin that runs no code still passes false.
                const bool approvedCode = approved && job.plugin.contents.runsCode;
                self->change<PluginChanger::Receipt>(
                    job.to,
                    [&job](const profiles::ClaudeProfile& p) {
                        return std::string(job.update ? "Updating " : "Copying ") + job.plugin.name +
                               (job.update ? " in " : " to ") + displayName(p) + "…";
                    },
                    [changer, job, approvedCode](const profiles::ClaudeProfile::Code& code,
                                                 bool isDefault) -> Result<PluginChanger::Receipt> {
                        if (!job.update)
                            return changer.copy(job.plugin, code, isDefault, approvedCode);
                        auto outcome = changer.update(job.plugin.id, code, isDefault, approvedCode);
                        if (!outcome)
                            return outcome.error();
                        // An update yields only an outcome, so it is wrapped in a receipt to give
                        // both branches the same type. The completion callback never keeps this
                        // receipt for undoing.
                        return PluginChanger::Receipt{job.plugin.id, std::nullopt, *outcome};
                    },
                    [self, job, approved, run, next](std::optional<Result<PluginChanger::Receipt>> result) {
                        if (!self)
                            return;
                        if (!result) {
                            // The account is gone: nothing ran, so nothing counts as done.
                            next();
                            return;
                        }
                        if (!result->ok()) {
                            run->failures.push_back(job.plugin.name + ", " + self->nameOf(job.to) + ": " +
                                                    result->error().message);
                            next();
                            return;
                        }
                        ++run->ran;
                        const auto& receipt = result->value();
                        // Only copies can be undone, so only their receipts are collected. Five
                        // successful jobs of which two are updates leave three receipts.
                        if (!job.update)
                            run->receipts.emplace_back(job.to, receipt);
                        if (receipt.outcome == PluginChanger::Outcome::turnedOff)
                            run->turnedOff.push_back(job.plugin.name);
                        // A copy the user made into a follower is the follower's own wish.
                        self->editFollow(job.to, [&](plugins::PluginFollow& entry) {
                            // Lifts the mark that startRemoving() sets when the user takes a
                            // plugin out, so an earlier removal no longer holds the follow back.
                            entry.skipped.erase(job.plugin.id);
                            // Approval is recorded only for plugins that ask first. A job that was
                            // confirmed merely because it is an update adds none.
                            if (approved && job.plugin.contents.asksFirst())
                                entry.approved.insert(job.plugin.id);
                        });
                        next();
                    });
            },
            [self, list, run, done] {
                if (!self)
                    return;
                // The board is read again before the summary, so the follow pass below plans from
                // the new state. done() waits inside the callback, which keeps the queued task
                // open until then.
                self->reload([self, list, run, done] {
                    const std::size_t total = list.size();
                    std::string text;
                    if (total == 1 && run->ran == 1) {
                        const Job& job = list.front();
                        text = job.plugin.name + (job.update ? " updated in " : " copied to ") + self->nameOf(job.to) +
                               ".";
                    } else {
                        text = std::to_string(run->ran) + " of " + std::to_string(total) + " changes made.";
                    }
                    if (!run->turnedOff.empty())
                        text += " " + join(run->turnedOff, ", ") +
                                ": its current version runs code on this Mac, so it's turned off until you turn it on.";
                    // When nothing succeeded, the failures replace the tally, since "0 of 1
                    // changes made." would add nothing. Otherwise they follow it.
                    if (!run->failures.empty())
                        text = run->ran >= 1 ? text + " " + join(run->failures, " ") : join(run->failures, " ");
                    std::function<void()> undoAction;
                    if (!run->receipts.empty())
                        undoAction = [self, receipts = run->receipts] {
                            if (self)
                                self->undo(receipts);
                        };
                    // A vanished account adds to neither count, so the sum shows it. With three
                    // jobs, two done and none failed, 2 + 0 < 3 marks the message as failed.
                    const bool failed = !run->failures.empty() || run->ran + run->failures.size() < total;
                    self->setMessage(Message{text, failed, undoAction});
                    // Resetting the time lifts the minute's wait between follow passes.
                    // followTick() still requires an idle queue, so the pass may only begin at a
                    // later tick.
                    self->lastFollow_ = TimePoint{};
                    self->followTick();
                    done();
                });
            });
    });
}

// Plugins that come from the account are left out. In a mixed selection the others are still
// removed, and the explanation appears only when no target is left.
void PluginBoard::remove(const std::vector<Item>& items) {
    std::vector<Target> targets;
    for (const auto& item : items)
        if (auto p = plugin(item); p && !p->fromAccount)
            targets.emplace_back(item.profile, *p);
    if (targets.empty()) {
        setMessage(Message{"It comes from the " + std::string(plugins::webMarketplace) +
                               " account, so it can't be removed here.",
                           true,
                           {}});
        return;
    }
    // A plugin without a source can't be restored afterwards, so one such target is enough to ask
    // first. Otherwise removal starts at once and relies on the undo offered at the end.
    bool lossy = std::any_of(targets.begin(), targets.end(), [](const Target& t) { return !t.second.source; });
    if (lossy) {
        const std::size_t n = targets.size();
        QPointer<PluginBoard> self(this);
        setAsk(Ask{makeUUID(),
                   "Remove " + (n == 1 ? targets.front().second.name : std::to_string(n) + " plugins") + "?",
                   "Remove",
                   {},
                   "Ambervale couldn't put " + std::string(n == 1 ? "it" : "all of them") +
                       " back: the marketplace can't be added from here.",
                   [self, targets] {
                       if (self)
                           self->startRemoving(targets);
                   }});
        return;
    }
    startRemoving(std::move(targets));
}

void PluginBoard::startRemoving(std::vector<Target> targets) {
    setSelection({});
    enqueue(false, [targets = std::move(targets)](PluginBoard& board, const PluginChanger& changer, Done done) {
        auto removed = std::make_shared<std::vector<Target>>();
        auto failures = std::make_shared<std::vector<std::string>>();
        QPointer<PluginBoard> self(&board);
        forEach(
            targets.size(),
            [self, targets, changer, removed, failures](std::size_t i, std::function<void()> next) {
                const Target& target = targets[i];
                self->change<void>(
                    target.first,
                    [&target](const profiles::ClaudeProfile& p) {
                        return "Removing " + target.second.name + " from " + displayName(p) + "…";
                    },
                    [changer, id = target.second.id](const profiles::ClaudeProfile::Code& code, bool isDefault) {
                        return changer.remove(id, code, isDefault);
                    },
                    [self, target, removed, failures, next](std::optional<Result<void>> result) {
                        if (!self)
                            return;
                        if (result && result->ok()) {
                            // Keeps the whole plugin record as it was before the removal, because
                            // restore() needs its source, contents and enabled state.
                            removed->push_back(target);
                            // Taken out by the user: no follow brings it back.
                            self->editFollow(target.first, [&](plugins::PluginFollow& entry) {
                                entry.managed.erase(target.second.id);
                                entry.skipped.insert(target.second.id);
                            });
                        } else if (result) {
                            failures->push_back(target.second.name + ": " + result->error().message);
                        }
                        next();
                    });
            },
            [self, removed, failures, done] {
                if (!self)
                    return;
                self->reload([self, removed, failures, done] {
                    std::string text;
                    // Failures take the place of the count, but the undo still covers what was
                    // removed. If one of three removals fails, the text names that failure and the
                    // undo can offer the other two.
                    if (!failures->empty())
                        text = join(*failures, " ");
                    else if (removed->size() == 1)
                        text = removed->front().second.name + " removed from " + self->nameOf(removed->front().first) +
                               ".";
                    else
                        text = std::to_string(removed->size()) + " plugins removed.";
                    // Plugins without a source are left out, so the undo may bring back fewer than
                    // were removed, as the question warned.
                    std::vector<Target> restorable;
                    for (const auto& t : *removed)
                        if (t.second.source)
                            restorable.push_back(t);
                    std::function<void()> undoAction;
                    if (!restorable.empty())
                        undoAction = [self, restorable] {
                            if (self)
                                self->restore(restorable);
                        };
                    self->setMessage(Message{text, !failures->empty(), undoAction});
                    self->lastFollow_ = TimePoint{};
                    self->followTick();
                    done();
                });
            });
    });
}

// Undoes a removal by copying each plugin from its saved record into the account it came from,
// then matching its earlier on or off state.
void PluginBoard::restore(std::vector<Target> targets) {
    enqueue(false, [targets = std::move(targets)](PluginBoard& board, const PluginChanger& changer, Done done) {
        auto failures = std::make_shared<std::vector<std::string>>();
        QPointer<PluginBoard> self(&board);
        forEach(
            targets.size(),
            [self, targets, changer, failures](std::size_t i, std::function<void()> next) {
                const Target& target = targets[i];
                self->change<void>(
                    target.first,
                    [&target](const profiles::ClaudeProfile& p) {
                        return "Putting " + target.second.name + " back in " + displayName(p) + "…";
                    },
                    [changer, plugin = target.second](const profiles::ClaudeProfile::Code& code,
                                                      bool isDefault) -> Result<void> {
                        // Passing runsCode as the approval lets a plugin with code return without
                        // a new question: it was installed here before the user removed it.
                        auto receipt = changer.copy(plugin, code, isDefault, plugin.contents.runsCode);
                        if (!receipt)
                            return receipt.error();
                        // A copy that turned the plugin off already left it as it was: the program
                        // refuses to turn off what is off.
                        if (!plugin.enabled && receipt->outcome == PluginChanger::Outcome::done)
                            return changer.setEnabled(plugin.id, false, code, isDefault);
                        return success();
                    },
                    [self, target, failures, next](std::optional<Result<void>> result) {
                        if (!self)
                            return;
                        if (result && result->ok()) {
                            self->editFollow(target.first, [&](plugins::PluginFollow& entry) {
                                entry.skipped.erase(target.second.id);
                            });
                        } else if (result) {
                            failures->push_back(target.second.name + ": " + result->error().message);
                        }
                        next();
                    });
            },
            [self, failures, done] {
                // reportUndone() receives done along with the failures, so this callback must not
                // call it as well.
                if (self)
                    self->reportUndone(failures, done);
            });
    });
}

// The account and plugin are looked up when the queued task runs, not when the user clicks, so
// changes made by earlier tasks are taken into account.
void PluginBoard::setEnabled(const Item& item, bool on) {
    enqueue(false, [item, on](PluginBoard& board, const PluginChanger& changer, Done done) {
        auto account = board.profile(item.profile);
        auto target = board.plugin(item);
        if (!account || !account->code || !target) {
            // Even with nothing to do, the task has to report its end to the queue.
            done();
            return;
        }
        QPointer<PluginBoard> self(&board);
        const std::string state = on ? "on" : "off";
        board.change<void>(
            item.profile,
            [&](const profiles::ClaudeProfile& p) {
                return "Turning " + target->name + " " + state + " in " + displayName(p) + "…";
            },
            [changer, id = target->id, on](const profiles::ClaudeProfile::Code& code, bool isDefault) {
                return changer.setEnabled(id, on, code, isDefault);
            },
            [self, item, on, state, name = target->name, done](std::optional<Result<void>> result) {
                if (!self)
                    return;
                if (result && result->ok()) {
                    // Turned on by the user: the follow keeps it on, code or not.
                    if (on)
                        self->editFollow(item.profile,
                                         [&](plugins::PluginFollow& entry) { entry.approved.insert(item.plugin); });
                    // The undo queues the opposite change through this same method, so it offers
                    // an undo of its own. Undoing a switch-off also records the approval, as any
                    // successful switch-on does.
                    self->setMessage(Message{name + " turned " + state + " in " + self->nameOf(item.profile) + ".",
                                             false, [self, item, on] {
                                                 if (self)
                                                     self->setEnabled(item, !on);
                                             }});
                } else if (result) {
                    self->setMessage(Message{result->error().message, true, {}});
                }
                // Runs after success, failure and a vanished account alike, so the board shows the
                // real state before the task ends.
                self->reload([self, done] {
                    self->lastFollow_ = TimePoint{};
                    self->followTick();
                    done();
                });
            });
    });
}

} // namespace ambervale::app
