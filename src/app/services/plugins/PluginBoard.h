#pragma once
// Every account's plugins side by side, and the one place where plugin changes start: a serial work
// queue that runs `claude plugin` commands one at a time, with undo of copies.
//
// Threads: the board and all its fields live on the GUI thread. Reading plugin files and every
// `claude` command run off it through the model's Scheduler, and their results come back to the
// GUI thread; nothing here waits on a child process. An operation's continuations are bound to the
// board, so once the board is gone nothing further runs.

#include "app/model/Scheduler.h"
#include "core/common/Result.h"
#include "core/common/Time.h"
#include "core/plugins/InstalledPlugin.h"
#include "core/plugins/PluginChanger.h"
#include "core/plugins/PluginFollowStore.h"
#include "core/plugins/PluginReader.h"
#include "core/profiles/ClaudeProfile.h"

#include <QObject>
#include <QPointer>

#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace ambervale::app {

class AppModel;

class PluginBoard final : public QObject {
    Q_OBJECT

public:
    // One card: one plugin of one account.
    struct Item {
        std::string profile; // account key: "(default)" or the profile name
        std::string plugin;  // plugin id
        auto operator<=>(const Item&) const = default;
    };
    // One copy or update to carry out.
    struct Job {
        std::string from;
        std::string to;
        plugins::InstalledPlugin plugin; // the source account's copy, as it was when the job was made
        bool update = false;             // the target holds an older copy
        bool operator==(const Job&) const = default;
    };
    // A question the user confirms before anything runs; cancelling runs nothing.
    struct Ask {
        std::string id; // fresh for every question, so a new one always opens a new sheet
        std::string title;
        std::string action;
        std::vector<Job> jobs;
        std::optional<std::string> note;
        std::function<void()> confirm;
    };
    // The status line: the last outcome, with an undo when something can be taken back.
    struct Message {
        std::string text;
        bool failed = false;
        std::function<void()> undo;
    };

    enum class Field { plugins, follows, waiting, loaded, working, ask, message, selection, dragging };
    Q_ENUM(Field)

    struct Services {
        std::shared_ptr<Scheduler> scheduler;
        // Finds `claude`; blocks, so it runs off the GUI thread. None: ProfileManager::claudeCLI.
        std::function<std::optional<std::string>()> claudeCLI;
        // Whether the primary mouse button is down. None: the application's own button state.
        std::function<bool()> primaryButtonDown;
    };

    // An operation of the work queue. It runs on the GUI thread with a ready changer and calls
    // `done` exactly once, after its final reload and message.
    using Done = std::function<void()>;
    using Operation = std::function<void(PluginBoard&, const plugins::PluginChanger&, Done)>;
    using Entries = std::vector<plugins::AccountPlugins>;
    using Receipts = std::vector<std::pair<std::string, plugins::PluginChanger::Receipt>>;
    // A plugin of an account, as the board last read it.
    using Target = std::pair<std::string, plugins::InstalledPlugin>;

    // Loads the follows from `followsFile`. `fixedProfiles` replaces the model's accounts.
    PluginBoard(std::filesystem::path followsFile, std::optional<std::vector<profiles::ClaudeProfile>> fixedProfiles,
                Services services, QObject* parent = nullptr);

    void setModel(AppModel* model);

    // Observed fields; each change is announced once through changed(field).
    const std::map<std::string, std::vector<plugins::InstalledPlugin>>& plugins() const { return plugins_; }
    const std::map<std::string, plugins::MarketplaceMap>& marketplaces() const { return marketplaces_; }
    const plugins::FollowMap& follows() const { return follows_; }
    const std::map<std::string, std::vector<std::string>>& waiting() const { return waiting_; }
    bool loaded() const { return loaded_; }
    const std::optional<std::string>& working() const { return working_; }
    const std::optional<Ask>& ask() const { return ask_; }
    const std::optional<Message>& message() const { return message_; }
    const std::set<Item>& selection() const { return selection_; }
    const std::vector<Item>& dragging() const { return dragging_; }

    // Unobserved.
    const std::optional<std::string>& cli() const { return cli_; }
    const std::filesystem::path& followsFile() const { return followsFile_; }
    TimePoint lastFollow() const { return lastFollow_; }
    // No operation waits or runs.
    bool queueIdle() const { return !running_ && pending_.empty(); }

    // Setters for the page and the operations. ask and message announce every assignment; the
    // others only a different value.
    void setSelection(std::set<Item> value);
    void setDragging(std::vector<Item> value);
    void setAsk(std::optional<Ask> value);
    void setMessage(std::optional<Message> value);
    void setWorking(std::optional<std::string> value);

    // Queries.
    // The accounts on the board, in order: the fixed list, else the model's, with a Claude Code part.
    std::vector<profiles::ClaudeProfile> profiles() const;
    std::optional<profiles::ClaudeProfile> profile(const std::string& key) const;
    std::optional<plugins::InstalledPlugin> plugin(const Item& item) const;
    plugins::PluginMove move(const Item& item, const std::string& to) const;
    // The account holding the newest copy of `id` that can be copied; earlier accounts win ties.
    std::optional<Item> newest(const std::string& id) const;
    // Another account holds a newer copy of this card's plugin.
    bool outdated(const Item& item) const;

    // Reads every board account off the GUI thread, then shows the result, unless a read started
    // later has been shown meanwhile, and calls `then` either way.
    void reload(std::function<void()> then = {});
    // Applies one read result at once, as newer than every read still out.
    void show(const Entries& entries);
    // The read itself; blocks, so it runs off the GUI thread (or in the snapshot renderer).
    static Entries read(const std::vector<profiles::ClaudeProfile>& accounts);

    // Queues an operation behind every earlier one and returns at once. Unless quiet, the message
    // is cleared first. Without a `claude` program the operation does not run; unless quiet the
    // message says so, and the next operation looks for the program again.
    void enqueue(bool quiet, Operation operation);
    // Takes back the copies of one copy operation, last first.
    void undo(Receipts receipts);

    // Follow records changed: writes them, or shows why they could not be written.
    void saveFollows();
    // Replaces one follower's record in memory (none removes it); saveFollows() writes it.
    void setFollow(const std::string& follower, std::optional<plugins::PluginFollow> follow);
    // Changes the account's follow record, when it has one, and saves the records when that
    // changed it.
    void editFollow(const std::string& account, const std::function<void(plugins::PluginFollow&)>& edit);

    // Copying by drag and drop.
    // A card starts being dragged: it, or the whole selection when it is selected, until 0.25 s
    // after the primary button is released.
    void beginDrag(const Item& item);
    // The copies and updates that dropping `items` on these accounts means: by target, then item;
    // one per target and plugin id.
    std::vector<Job> jobs(const std::vector<Item>& items, const std::vector<std::string>& accounts) const;
    // The confirmation those jobs need (updates, or plugins that ask first), or none.
    std::optional<Ask> question(const std::vector<Job>& jobs);
    void drop(const std::vector<Item>& items, const std::vector<std::string>& accounts);

    // Removing, putting back, turning on and off.
    void remove(const std::vector<Item>& items);
    void setEnabled(const Item& item, bool on);

    // Follows.
    // Starts following `leader` once the user confirms; none stops following at once.
    void follow(const std::string& follower, const std::optional<std::string>& leader);
    // Asks to allow the follower's waiting plugins.
    void review(const std::string& follower);
    // Called by the model's main tick and after user changes: starts a follow pass when follows
    // exist, the queue is idle and the last pass began more than 60 s ago.
    void followTick();
    int followTicks() const { return followTicks_; }
    // The steps that would bring the follower in line, from what was last read.
    std::vector<plugins::PluginFollow::Step> plan(const std::string& follower,
                                                  const plugins::PluginFollow& follow) const;
    const std::map<std::string, TimePoint>& tried() const { return tried_; }

    // The account's display name: "Default", or the title-case profile name.
    static std::string displayName(const profiles::ClaudeProfile& profile) { return profile.displayName(); }

    // One queued change in one account: `call` runs off the GUI thread with the account's Claude
    // Code part and its default flag; `then` gets its result back on the GUI thread, or none when
    // the account is gone or has no Claude Code part (then nothing ran and `working` is untouched).
    template <typename T>
    void change(const std::string& account, const std::function<std::string(const profiles::ClaudeProfile&)>& progress,
                std::function<Result<T>(const profiles::ClaudeProfile::Code&, bool)> call,
                std::function<void(std::optional<Result<T>>)> then) {
        auto target = profile(account);
        if (!target || !target->code) {
            then(std::nullopt);
            return;
        }
        setWorking(progress(*target));
        services_.scheduler->offThread(
            this,
            [call = std::move(call), code = *target->code, isDefault = target->isDefault] {
                return call(code, isDefault);
            },
            [then = std::move(then)](Result<T> result) { then(std::optional<Result<T>>(std::move(result))); });
    }

    // Runs `body(i, next)` for i = 0 … count-1, each after the previous one called `next`, then
    // `finish`.
    static void forEach(std::size_t count, std::function<void(std::size_t, std::function<void()>)> body,
                        std::function<void()> finish);

signals:
    void changed(ambervale::app::PluginBoard::Field field);

private:
    friend struct FollowRun;
    struct Pending {
        bool quiet;
        Operation operation;
    };
    template <typename T> void store(T& slot, T value, Field field) {
        if (slot == value)
            return;
        slot = std::move(value);
        emit changed(field);
    }
    void runNext();
    // Shows the result of read `number`.
    void apply(const Entries& entries, std::uint64_t number);
    // The end of an undo: reloads, then says "Undone." or the failures, and calls `done`.
    void reportUndone(std::shared_ptr<std::vector<std::string>> failures, Done done);
    // Calls `then` with the path of `claude`, or an Error saying it is not installed.
    void withCLI(std::function<void(Result<std::string>)> then);
    void start(std::vector<Job> jobs, bool approved);
    void startRemoving(std::vector<Target> targets);
    void restore(std::vector<Target> targets);
    // One follower's part of a follow pass (a FollowRun); calls `done` when it has ended.
    void bringInLine(const std::string& follower, const plugins::PluginChanger& changer, Done done);
    void setWaiting(const std::string& follower, std::vector<std::string> ids);
    // The display name of an account key: the key itself when the account is gone.
    std::string nameOf(const std::string& key) const;
    void watchDrag();

    Services services_;
    QPointer<AppModel> model_;
    std::map<std::string, std::vector<plugins::InstalledPlugin>> plugins_;
    std::map<std::string, plugins::MarketplaceMap> marketplaces_;
    plugins::FollowMap follows_;
    std::map<std::string, std::vector<std::string>> waiting_;
    bool loaded_ = false;
    std::optional<std::string> working_;
    std::optional<Ask> ask_;
    std::optional<Message> message_;
    std::set<Item> selection_;
    std::vector<Item> dragging_;
    std::filesystem::path followsFile_;
    std::optional<std::vector<profiles::ClaudeProfile>> fixedProfiles_;
    std::optional<std::string> cli_;
    std::map<std::string, TimePoint> tried_;
    TimePoint lastFollow_{}; // the distant past
    std::set<std::string> announced_;
    // Reads are numbered as they start; the number of the one shown.
    std::uint64_t readsStarted_ = 0;
    std::uint64_t readShown_ = 0;

    // The work queue: what waits, and whether one operation runs.
    std::deque<Pending> pending_;
    bool running_ = false;
    int followTicks_ = 0;
};

} // namespace ambervale::app
