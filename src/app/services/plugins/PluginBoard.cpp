/*
 * Holds what was last read of every account's plugins and runs the changes to them one at a time.
 * A read goes from reload() through a worker thread to apply(), which stores the result and
 * announces the fields that differ. A change goes through enqueue() to runNext(), which gets the
 * path of `claude`, starts the operation, and moves on only when that calls its `done`. Operations
 * with several steps chain them with forEach() and change(), and finish with a reload so that the
 * cards show the new state. Follow records are changed in memory first and then written by
 * saveFollows().
 */
#include "app/services/plugins/PluginBoard.h"

#include "app/model/AppModel.h"
#include "core/common/Text.h"
#include "core/profiles/ProfileManager.h"

#include <QGuiApplication>

namespace ambervale::app {

namespace {

const char* const noClaudeText = "Claude Code isn't installed. Ambervale uses it to change plugins.";

// Drives one forEach: each step holds the loop until it calls its `next`.
struct Loop : std::enable_shared_from_this<Loop> {
    // With a count of 2, run(0) hands out a `next` that calls run(1), whose `next` calls run(2),
    // which finishes; a count of 0 finishes at once. Only the `next` closures keep the loop alive
    // between steps, so a step that drops its `next` ends the loop without `finish`. A `next`
    // called directly inside the body nests one call deeper for each step.
    std::size_t count = 0;
    std::function<void(std::size_t, std::function<void()>)> body;
    std::function<void()> finish;
    void run(std::size_t i) {
        if (i >= count) {
            if (finish)
                finish();
            return;
        }
        body(i, [self = shared_from_this(), i] { self->run(i + 1); });
    }
};

} // namespace

PluginBoard::PluginBoard(std::filesystem::path followsFile,
                         std::optional<std::vector<profiles::ClaudeProfile>> fixedProfiles, Services services,
                         QObject* parent)
    : QObject(parent), services_(std::move(services)), followsFile_(std::move(followsFile)),
      fixedProfiles_(std::move(fixedProfiles)) {
    // These two services have a fallback, but the scheduler has none and must be supplied:
    // reload(), withCLI() and change() use it without a test.
    if (!services_.claudeCLI)
        services_.claudeCLI = [] { return profiles::ProfileManager::claudeCLI(); };
    if (!services_.primaryButtonDown)
        services_.primaryButtonDown = [] { return QGuiApplication::mouseButtons().testFlag(Qt::LeftButton); };
    follows_ = plugins::PluginFollowStore::load(followsFile_);
}

void PluginBoard::setModel(AppModel* model) {
    model_ = model;
}

void PluginBoard::setSelection(std::set<Item> value) {
    store(selection_, std::move(value), Field::selection);
}
void PluginBoard::setDragging(std::vector<Item> value) {
    store(dragging_, std::move(value), Field::dragging);
}
void PluginBoard::setAsk(std::optional<Ask> value) {
    // No comparison as in store(): the value holds a std::function, which cannot be compared with
    // another. The same question or message set twice is therefore announced twice.
    ask_ = std::move(value);
    emit changed(Field::ask);
}
void PluginBoard::setMessage(std::optional<Message> value) {
    message_ = std::move(value);
    emit changed(Field::message);
}
void PluginBoard::setWorking(std::optional<std::string> value) {
    store(working_, std::move(value), Field::working);
}

// A fixed list wins even when it is empty; the model is asked only when there is no such list. The
// result is built afresh on each call, so it follows the model's accounts as they change.
std::vector<profiles::ClaudeProfile> PluginBoard::profiles() const {
    std::vector<profiles::ClaudeProfile> all;
    if (fixedProfiles_)
        all = *fixedProfiles_;
    else if (model_)
        all = model_->profiles();
    std::vector<profiles::ClaudeProfile> out;
    for (auto& p : all)
        if (p.code)
            out.push_back(std::move(p));
    return out;
}

std::optional<profiles::ClaudeProfile> PluginBoard::profile(const std::string& key) const {
    for (auto& p : profiles())
        if (p.id() == key)
            return p;
    return std::nullopt;
}

std::optional<plugins::InstalledPlugin> PluginBoard::plugin(const Item& item) const {
    auto it = plugins_.find(item.profile);
    if (it == plugins_.end())
        return std::nullopt;
    for (const auto& p : it->second)
        if (p.id == item.plugin)
            return p;
    return std::nullopt;
}

// Tells what dropping the card on account `to` would do, from the last read alone. A card whose
// plugin is no longer listed gives `same`, so nothing is copied for it. A target that has not been
// read counts as holding no plugins and no marketplaces.
plugins::PluginMove PluginBoard::move(const Item& item, const std::string& to) const {
    if (item.profile == to)
        return plugins::PluginMove::blocked("Copying from here");
    auto p = plugin(item);
    if (!p)
        return plugins::PluginMove::same();
    static const std::vector<plugins::InstalledPlugin> none;
    static const plugins::MarketplaceMap noMarkets;
    auto held = plugins_.find(to);
    auto markets = marketplaces_.find(to);
    return plugins::PluginReader::move(*p, held == plugins_.end() ? none : held->second,
                                       markets == marketplaces_.end() ? noMarkets : markets->second);
}

std::optional<PluginBoard::Item> PluginBoard::newest(const std::string& id) const {
    std::optional<Item> best;
    std::optional<plugins::InstalledPlugin> bestCopy;
    for (const auto& account : profiles()) {
        auto copy = plugin({account.id(), id});
        // A copy without a source cannot be copied elsewhere, so it never counts as the newest
        // here, whatever its version.
        if (!copy || !copy->source)
            continue;
        // The comparison is strict, which lets the earlier account keep its place on a tie: if the
        // second and third accounts hold equal copies, both newer than the first's, the second is
        // returned.
        if (!bestCopy || plugins::PluginReader::isNewer(*copy, *bestCopy)) {
            best = Item{account.id(), id};
            bestCopy = std::move(copy);
        }
    }
    return best;
}

bool PluginBoard::outdated(const Item& item) const {
    auto own = plugin(item);
    if (!own)
        return false;
    auto best = newest(item.plugin);
    if (!best || best->profile == item.profile)
        return false;
    // Being held by another account is not enough. On a tie newest() may name an earlier account
    // with an equal copy, and since it passes over copies without a source, this card's own copy
    // may even be the newer one.
    auto theirs = plugin(*best);
    return theirs && plugins::PluginReader::isNewer(*theirs, *own);
}

PluginBoard::Entries PluginBoard::read(const std::vector<profiles::ClaudeProfile>& accounts) {
    return plugins::PluginReader::readAccounts(accounts);
}

void PluginBoard::reload(std::function<void()> then) {
    // Reads overlap and may finish in any order: only a read that started after the one shown
    // replaces it. Whether shown or dropped, the caller's continuation runs, since a queued
    // operation ends inside it.
    const std::uint64_t number = ++readsStarted_;
    // The account list is taken here, on the GUI thread, and the worker gets its own copy, so it
    // never touches the board or the model.
    services_.scheduler->offThread(
        this, [accounts = profiles()] { return read(accounts); },
        [this, number, then = std::move(then)](Entries entries) {
            // If reads 1 and 2 are out and 2 comes back first, 2 is shown; when 1 arrives, 1 > 2
            // fails and its older entries are dropped.
            if (number > readShown_)
                apply(entries, number);
            if (then)
                then();
        });
}

void PluginBoard::show(const Entries& entries) {
    // What is handed in directly is newer than every read still out.
    apply(entries, ++readsStarted_);
}

void PluginBoard::apply(const Entries& entries, std::uint64_t number) {
    readShown_ = number;
    std::map<std::string, std::vector<plugins::InstalledPlugin>> byAccount;
    std::map<std::string, plugins::MarketplaceMap> markets;
    for (const auto& e : entries) {
        byAccount[e.account] = e.plugins;
        markets[e.account] = e.marketplaces;
    }
    // Replaced before the plugins are announced, because marketplaces have no field of their own:
    // a listener that calls move() on the plugins signal must already find the matching ones.
    marketplaces_ = std::move(markets);
    store(plugins_, std::move(byAccount), Field::plugins);
    store(loaded_, true, Field::loaded);
    // Runs after the new plugins are in place, since plugin() looks them up there. Selected cards
    // that the read no longer lists leave the selection.
    std::set<Item> kept;
    for (const auto& item : selection_)
        if (plugin(item))
            kept.insert(item);
    store(selection_, std::move(kept), Field::selection);
}

std::string PluginBoard::nameOf(const std::string& key) const {
    auto p = profile(key);
    return p ? displayName(*p) : key;
}

void PluginBoard::setWaiting(const std::string& follower, std::vector<std::string> ids) {
    // The change is made on a copy so that store() can compare it with the current map and stay
    // silent when nothing differs. A follower with nothing waiting has no entry, rather than an
    // empty one.
    auto next = waiting_;
    if (ids.empty())
        next.erase(follower);
    else
        next[follower] = std::move(ids);
    store(waiting_, std::move(next), Field::waiting);
}

void PluginBoard::saveFollows() {
    // A failed write leaves the records in memory as they are, so the board goes on with them and
    // the next save writes them again.
    auto saved = plugins::PluginFollowStore::save(follows_, followsFile_);
    if (!saved)
        setMessage(Message{"The follow settings couldn't be saved: " + saved.error().message, true, {}});
}

void PluginBoard::setFollow(const std::string& follower, std::optional<plugins::PluginFollow> follow) {
    plugins::FollowMap next = follows_;
    if (follow)
        next[follower] = std::move(*follow);
    else
        next.erase(follower);
    store(follows_, std::move(next), Field::follows);
}

void PluginBoard::editFollow(const std::string& account, const std::function<void(plugins::PluginFollow&)>& edit) {
    auto it = follows_.find(account);
    if (it == follows_.end())
        return;
    // Edited as a copy, so that an edit that changes nothing neither announces the field nor
    // writes the file.
    plugins::PluginFollow entry = it->second;
    edit(entry);
    if (entry == it->second)
        return;
    setFollow(account, std::move(entry));
    saveFollows();
}

// Last step of undo(). The message is set inside the reload's continuation, so the cards are up to
// date when it appears, and `done` comes after both because it may start the next operation at
// once. The message carries no undo of its own.
void PluginBoard::reportUndone(std::shared_ptr<std::vector<std::string>> failures, Done done) {
    QPointer<PluginBoard> self(this);
    reload([self, failures, done] {
        if (!self)
            return;
        if (failures->empty())
            self->setMessage(Message{"Undone.", false, {}});
        else
            self->setMessage(Message{join(*failures, " "), true, {}});
        done();
    });
}

void PluginBoard::forEach(std::size_t count, std::function<void(std::size_t, std::function<void()>)> body,
                          std::function<void()> finish) {
    auto loop = std::make_shared<Loop>();
    loop->count = count;
    loop->body = std::move(body);
    loop->finish = std::move(finish);
    loop->run(0);
}

void PluginBoard::enqueue(bool quiet, Operation operation) {
    if (!quiet)
        setMessage(std::nullopt);
    // An operation added while another runs, or while `claude` is being looked for, only joins the
    // queue; the running one's end picks it up. With an idle queue and a known path, the operation
    // starts inside this call.
    pending_.push_back({quiet, std::move(operation)});
    if (!running_)
        runNext();
}

void PluginBoard::withCLI(std::function<void(Result<std::string>)> then) {
    // A path once found is kept for the board's life, and `then` runs before this call returns.
    // Otherwise it runs later, so callers must work with both orders.
    if (cli_) {
        then(*cli_);
        return;
    }
    // A missing program is looked for again by the next operation, so installing it needs no restart.
    services_.scheduler->offThread(this, services_.claudeCLI,
                                   [this, then = std::move(then)](std::optional<std::string> found) {
                                       cli_ = found;
                                       if (found)
                                           then(std::move(*found));
                                       else
                                           then(Error(noClaudeText));
                                   });
}

void PluginBoard::runNext() {
    if (pending_.empty()) {
        running_ = false;
        return;
    }
    // Set before the lookup and left set until the queue is empty, which keeps a second operation
    // from starting during either wait.
    running_ = true;
    Pending next = std::move(pending_.front());
    pending_.pop_front();
    withCLI([this, next = std::move(next)](Result<std::string> path) mutable {
        // The operation is dropped without being run, so its `done` is never called and the queue
        // must be moved on from here. Each one waiting behind it makes its own lookup.
        if (!path) {
            if (!next.quiet)
                setMessage(Message{path.error().message, true, {}});
            setWorking(std::nullopt);
            runNext();
            return;
        }
        // Lives only until this callback returns, while the operation gets a reference to it. An
        // operation that goes on later must capture its own copy, as undo() does.
        plugins::PluginChanger changer(*path);
        // The operation is kept alive until it reports back.
        auto operation = std::make_shared<Operation>(std::move(next.operation));
        (*operation)(*this, changer, [this, operation] {
            setWorking(std::nullopt);
            runNext();
        });
    });
}

void PluginBoard::undo(Receipts receipts) {
    enqueue(
        false, [receipts = std::move(receipts)](PluginBoard& board, const plugins::PluginChanger& changer, Done done) {
            // Shared, because the steps add to it long after this function has returned and the
            // final report reads it.
            auto failures = std::make_shared<std::vector<std::string>>();
            QPointer<PluginBoard> self(&board);
            forEach(
                receipts.size(),
                [self, receipts, changer, failures](std::size_t i, std::function<void()> next) {
                    // The reverse of the order in which the copies were made.
                    const auto& [account, receipt] = receipts[receipts.size() - 1 - i];
                    // With three receipts, i = 0 takes receipts[2], i = 1 receipts[1] and i = 2
                    // receipts[0].
                    self->change<void>(
                        account, [](const profiles::ClaudeProfile& p) { return "Undoing in " + displayName(p) + "…"; },
                        [changer, receipt](const profiles::ClaudeProfile::Code& code, bool isDefault) {
                            return changer.undo(receipt, code, isDefault);
                        },
                        [self, account, receipt, failures, next](std::optional<Result<void>> result) {
                            if (!self)
                                return;
                            // No result means the account is gone or has no Claude Code part: the
                            // receipt is passed over without counting as a failure. A failed undo
                            // is noted and the remaining receipts are still tried.
                            if (result) {
                                if (!result->ok())
                                    failures->push_back(result->error().message);
                                // Undone copies are not brought back by the follow, whether or not the
                                // uninstall worked.
                                self->editFollow(account, [&receipt](plugins::PluginFollow& entry) {
                                    entry.managed.erase(receipt.pluginID);
                                    entry.skipped.insert(receipt.pluginID);
                                });
                            }
                            next();
                        });
                },
                [self, failures, done] {
                    if (self)
                        self->reportUndone(failures, done);
                });
        });
}

} // namespace ambervale::app
