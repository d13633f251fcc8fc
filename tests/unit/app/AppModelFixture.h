/*
 * Supplies the model with services that the test keeps a handle on: shared objects, or lambdas
 * that hold one. A test changes those objects, drives the scheduler, then reads what the model
 * recorded in them, which works because both sides share the same state instead of copies. Work
 * given to the manual scheduler has to be run by the test before its effect can be checked.
 */
#pragma once
// A model over a temporary home, a stand-in messaging service and fakes, for the tests of the
// model's operations. The process listing is a seam the tests fill.

#include "app/AppModel.h"

#include "support/FakePlatform.h"
#include "support/ManualScheduler.h"
#include "support/TempHome.h"

#include <QObject>

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace ambervale::app::fixtures {

// Records what the model hands it; its callbacks run on the calling thread.
class RecordingService final : public MessagingService {
public:
    struct State {
        // Empty until the factory in services() runs, then the handler of the service made last.
        SnapshotHandler onChange;
        int starts = 0;
        std::vector<messaging::TrellConfig> updates;
    };
    explicit RecordingService(std::shared_ptr<State> state) : state_(std::move(state)) {}
    void start() override { ++state_->starts; }
    void update(const messaging::TrellConfig& config) override { state_->updates.push_back(config); }
    void sendFromUser(const messaging::SessionRecord&, const std::string&, SendCompletion completion) override {
        completion(std::nullopt);
    }
    void shutdown() override {}

private:
    // Shared with the fixture, so the counts can still be read once the model has destroyed its
    // service.
    std::shared_ptr<State> state_;
};

class AppModelFixture : public ::testing::Test {
protected:
    // Each call wraps the same shared objects, so two models made in one test see one listing, one
    // notifier and one set of defaults.
    AppModel::Services services(std::shared_ptr<Scheduler> withScheduler = nullptr) {
        AppModel::Services s;
        s.messaging = [state = service](const messaging::TrellConfig&, MessagingService::SnapshotHandler onChange) {
            state->onChange = std::move(onChange);
            return std::make_unique<RecordingService>(state);
        };
        s.scheduler = withScheduler ? withScheduler : scheduler;
        s.notifier = notifier;
        s.loginItem = loginItem;
        s.defaults = defaults;
        s.applicationPath = "/usr/bin/Veltrane";
        s.pellmoorCLI = [] { return std::optional<std::string>(); };
        s.claudeCLI = [] { return std::optional<std::string>(); };
        // The lambda holds the Listing and not its text, so a change made after the model was
        // built shows in the next read. The copy is made under the lock.
        s.processList = [listing = listing] {
            std::lock_guard lock(listing->mutex);
            return listing->text;
        };
        s.usageCache = home.path() / "usage.json";
        return s;
    }

    std::unique_ptr<AppModel> makeModel(bool startTrell = false) {
        auto model = std::make_unique<AppModel>(startTrell, services());
        // Connected after construction, so signals sent by the constructor are not in `changes`.
        QObject::connect(model.get(), &AppModel::changed, [this](AppModel::Field f) { changes.push_back(f); });
        return model;
    }

    // Runs a refresh of `model` to its end on the manual scheduler.
    void refresh(AppModel& model) {
        model.refreshProfiles(true);
        scheduler->runBackground();
    }

    int count(AppModel::Field f) const { return int(std::count(changes.begin(), changes.end(), f)); }

    struct Listing {
        std::mutex mutex;
        std::string text;
    };

    // Declared before `defaults`, whose initialiser takes its file path from it.
    ambervale::testing::TempHome home;
    std::shared_ptr<RecordingService::State> service = std::make_shared<RecordingService::State>();
    std::shared_ptr<ManualScheduler> scheduler = std::make_shared<ManualScheduler>();
    std::shared_ptr<platform::FakeNotifier> notifier = std::make_shared<platform::FakeNotifier>();
    std::shared_ptr<platform::FakeLoginItem> loginItem = std::make_shared<platform::FakeLoginItem>();
    std::shared_ptr<Defaults> defaults = std::make_shared<Defaults>(home.paths().defaultsFile());
    std::shared_ptr<Listing> listing = std::make_shared<Listing>();
    std::vector<AppModel::Field> changes;
};

} // namespace ambervale::app::fixtures
