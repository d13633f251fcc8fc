/*
 * Builds an AppModel whose services are fakes shared with the test, so a test can set what the
 * model will see and afterwards read what the model did. services() hands each fake over as a
 * shared pointer, or captures it in a closure, while the fixture keeps its own reference.
 * makeModel() joins these into a model and records its change signals. From then on publish()
 * plays the messaging side and refresh() drives the manual scheduler. publish() depends on the
 * messaging factory having run, because that is where the snapshot handler is stored.
 */
#pragma once
// A model over a temporary home, a stand-in messaging service and fakes, for the tests of the
// model's operations. The process listing is a seam the tests fill.

#include "app/model/AppModel.h"
#include "app/shell/Composition.h"

#include "support/FakePlatform.h"
#include "support/FakeProcessTable.h"
#include "support/ManualScheduler.h"
#include "support/TempHome.h"

#include <QCoreApplication>
#include <QObject>

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace ambervale::app::fixtures {

// Records what the model hands it; its callbacks run on the calling thread.
class RecordingService final : public MessagingService {
public:
    // Kept apart from the service because the service object belongs to whoever called the
    // factory. The test reads the counts and configurations here even after that object is gone.
    // The handler is put in by the fixture's factory, not by the service.
    struct State {
        SnapshotHandler onChange;
        int starts = 0;
        std::vector<messaging::TrellConfig> updates;
    };
    explicit RecordingService(std::shared_ptr<State> state) : state_(std::move(state)) {}
    void start() override { ++state_->starts; }
    void update(const messaging::TrellConfig& config) override { state_->updates.push_back(config); }
    // Reports success before returning, so a caller sees its completion run inside the call.
    // Neither the session nor the text is recorded.
    void sendFromUser(const messaging::SessionRecord&, const std::string&, SendCompletion completion) override {
        completion(success());
    }
    void shutdown() override {}

private:
    std::shared_ptr<State> state_;
};

// Programs "running" for the model: found by pid, asked to quit, brought forward.
class FakeApplications final : public platform::RunningApplications {
public:
    std::optional<platform::RunningApplication> find(std::int32_t pid) override {
        auto it = running.find(pid);
        return it == running.end() ? std::nullopt : std::optional(it->second);
    }
    // A pid alone does not identify a program, since the system reuses pids. If pid 7 was seen
    // with startTicks 99 and the map now holds pid 7 with 100, the first program counts as
    // terminated.
    bool isTerminated(const platform::RunningApplication& app) override {
        auto it = running.find(app.pid);
        return it == running.end() || it->second.startTicks != app.startTicks;
    }
    // Returns true because the request was delivered, not because the program ended. With
    // quitsWhenAsked set to false the program stays in the map, which plays one that ignores the
    // request.
    bool terminate(const platform::RunningApplication& app) override {
        terminated.push_back(app.pid);
        if (quitsWhenAsked)
            running.erase(app.pid);
        return true;
    }
    // Succeeds for any program, even one missing from the map; the list shows which were asked for
    // and in what order.
    bool activate(const platform::RunningApplication& app) override {
        activated.push_back(app.pid);
        return true;
    }

    // The key must equal the pid inside the entry, because isTerminated and terminate look
    // programs up by app.pid.
    std::map<std::int32_t, platform::RunningApplication> running;
    bool quitsWhenAsked = true;
    std::vector<std::int32_t> terminated;
    std::vector<std::int32_t> activated;
};

// The three maps are independent, so a test fills in only the facts it needs. A pid without an
// entry gives nullopt for that question alone.
class FakeProcessTree final : public platform::ProcessTree {
public:
    std::optional<std::int32_t> parent(std::int32_t pid) override {
        auto it = parents.find(pid);
        return it == parents.end() ? std::nullopt : std::optional(it->second);
    }
    std::optional<std::string> terminal(std::int32_t pid) override {
        auto it = terminals.find(pid);
        return it == terminals.end() ? std::nullopt : std::optional(it->second);
    }
    std::optional<std::string> executable(std::int32_t pid) override {
        auto it = executables.find(pid);
        return it == executables.end() ? std::nullopt : std::optional(it->second);
    }
    std::map<std::int32_t, std::int32_t> parents;
    std::map<std::int32_t, std::string> terminals;
    std::map<std::int32_t, std::string> executables;
};

class FakeTerminalFocus final : public platform::TerminalFocus {
public:
    // Notes the device before answering, so refused requests are visible too. Only devices placed
    // in owns are accepted.
    bool focus(const std::string& device) override {
        asked.push_back(device);
        return owns.contains(device);
    }
    std::set<std::string> owns;
    std::vector<std::string> asked;
};

// A desktop that can be looked at but not acted on. Tests set front and list directly; the handler
// is dropped, so a change of front is not announced and is noticed only when activePID is asked
// again.
class FakeWindows final : public platform::DesktopWindows {
public:
    bool available() const override { return true; }
    std::optional<std::int32_t> activePID() override { return front; }
    void setActiveHandler(ActiveHandler) override {}
    bool activate(std::int32_t) override { return false; }
    std::vector<platform::DesktopWindow> windows() override { return list; }
    std::optional<platform::PointerPosition> pointer() override { return std::nullopt; }
    std::optional<TimePoint> lastLeftButtonPress() override { return std::nullopt; }
    std::optional<TimePoint> lastModifierChange() override { return std::nullopt; }
    std::optional<std::int32_t> front;
    std::vector<platform::DesktopWindow> list;
};

class AppModelFixture : public ::testing::Test {
protected:
    // The closures capture shared pointers rather than the fixture, so they remain valid for as
    // long as the model holds them. Without an argument the fixture's manual scheduler is used,
    // and that is the one refresh() runs.
    AppModel::Services services(std::shared_ptr<Scheduler> withScheduler = nullptr) {
        AppModel::Services s;
        // Each call stores its handler in the shared state, so with two models on one fixture
        // publish() reaches the one whose factory call came last.
        s.messaging = [state = service](const messaging::TrellConfig&, MessagingService::SnapshotHandler onChange) {
            state->onChange = std::move(onChange);
            return std::make_unique<RecordingService>(state);
        };
        s.scheduler = withScheduler ? withScheduler : scheduler;
        s.notifier = notifier;
        s.loginItem = loginItem;
        s.defaults = defaults;
        s.applicationPath = "/usr/bin/Veltrane";
        // Both command line tools are reported as not found. A test that needs one replaces the
        // function in the returned services.
        s.pellmoorCLI = [] { return std::optional<std::string>(); };
        s.claudeCLI = [] { return std::optional<std::string>(); };
        // The text is copied while the lock is held, so the reader gets a complete listing even if
        // desktopRuns replaces it from another thread.
        s.processList = [listing = listing] {
            std::lock_guard lock(listing->mutex);
            return listing->text;
        };
        s.usageCache = home.path() / "usage.json";
        s.processes = processes;
        s.windows = windows;
        s.applications = applications;
        s.processTree = tree;
        s.terminalFocus = {focus};
        s.openTerminal = [opened = terminalsOpened] { ++*opened; };
        // Looks the profile up by id at the time of the call, so entries added to the map after
        // the model was made are still found. An unknown profile has no sessions.
        s.appSessions = [sidebar = sidebar](const profiles::ClaudeProfile& p) {
            auto it = sidebar->find(p.id());
            return it == sidebar->end() ? std::vector<sessions::AppSession>{} : it->second;
        };
        return s;
    }

    std::unique_ptr<AppModel> makeModel(bool startTrell = false) {
        auto model = std::make_unique<AppModel>(startTrell, Composition::withSystemDefaults(services()));
        // Connected after construction, so signals sent by the constructor are not in the list.
        // The lambda holds a plain pointer to the fixture, so the model must not outlive it.
        QObject::connect(model.get(), &AppModel::changed, [this](AppModel::Field f) { changes.push_back(f); });
        return model;
    }

    // Publishes a snapshot from the service's side and delivers it to the model.
    void publish(const messaging::TrellSnapshot& snapshot) {
        service->onChange(snapshot);
        // Delivers the queued events at once, since no event loop is running in the test. Without
        // it the snapshot could still be waiting when the test checks the model.
        QCoreApplication::sendPostedEvents();
    }

    // Runs a refresh of `model` to its end on the manual scheduler.
    void refresh(AppModel& model) {
        // The model must use the fixture's own scheduler; work queued on another one would not be
        // run by the next line.
        model.refreshProfiles(true);
        scheduler->runBackground();
    }

    int count(AppModel::Field f) const { return int(std::count(changes.begin(), changes.end(), f)); }

    // A Claude desktop that runs for the model: its executable listed on its data folder (none: the
    // default one) and found by pid.
    void desktopRuns(std::int32_t pid, const std::string& executable, const std::optional<std::string>& dataDir) {
        {
            std::lock_guard lock(listing->mutex);
            // Replaces the listing instead of adding to it. For pid 42, /opt/claude and the folder
            // /d the line is "42 /opt/claude --user-data-dir=/d". After a second call only the
            // newer program is listed, although both remain in the map of running programs.
            listing->text =
                std::to_string(pid) + " " + executable + (dataDir ? " --user-data-dir=" + *dataDir : "") + "\n";
        }
        platform::RunningApplication app;
        app.pid = pid;
        app.executable = executable;
        app.startTicks = 99;
        applications->running[pid] = app;
    }

    struct Listing {
        std::mutex mutex;
        std::string text;
    };

    // Declared before defaults, whose initializer asks home for its path. As the first member it
    // is also destroyed last, after the fixture's references to the fakes.
    ambervale::testing::TempHome home;
    std::shared_ptr<RecordingService::State> service = std::make_shared<RecordingService::State>();
    std::shared_ptr<ManualScheduler> scheduler = std::make_shared<ManualScheduler>();
    std::shared_ptr<platform::FakeNotifier> notifier = std::make_shared<platform::FakeNotifier>();
    std::shared_ptr<platform::FakeLoginItem> loginItem = std::make_shared<platform::FakeLoginItem>();
    std::shared_ptr<Defaults> defaults = std::make_shared<Defaults>(home.paths().defaultsFile());
    std::shared_ptr<Listing> listing = std::make_shared<Listing>();
    std::shared_ptr<ambervale::testing::FakeProcessTable> processes =
        std::make_shared<ambervale::testing::FakeProcessTable>();
    std::shared_ptr<FakeWindows> windows = std::make_shared<FakeWindows>();
    std::shared_ptr<FakeApplications> applications = std::make_shared<FakeApplications>();
    std::shared_ptr<FakeProcessTree> tree = std::make_shared<FakeProcessTree>();
    std::shared_ptr<FakeTerminalFocus> focus = std::make_shared<FakeTerminalFocus>();
    // Behind a shared pointer so that the openTerminal closure and the test count on the same
    // integer.
    std::shared_ptr<int> terminalsOpened = std::make_shared<int>(0);
    std::shared_ptr<std::map<std::string, std::vector<sessions::AppSession>>> sidebar =
        std::make_shared<std::map<std::string, std::vector<sessions::AppSession>>>();
    // Grows over the whole test in the order of the signals; clear it before a step whose changes
    // are to be counted alone.
    std::vector<AppModel::Field> changes;
};

} // namespace ambervale::app::fixtures
