#pragma once
// A model over a LifecycleWorld: accounts are made and removed for real in its home, with its
// desktop services and Trash; the messaging service is a recording stand-in and time moves only
// when the test settles the scheduler.

#include "app/shell/Composition.h"
#include "support/AppModelFixture.h"
#include "support/LifecycleWorld.h"
#include "support/ManualScheduler.h"

#include <QCoreApplication>

#include <memory>

namespace ambervale::app::fixtures {

class AccountsWorld : public ::testing::Test {
protected:
    void SetUp() override {
        AppModel::Services s;
        s.messaging = [state = service](const messaging::TrellConfig&, MessagingService::SnapshotHandler onChange) {
            state->onChange = std::move(onChange);
            return std::make_unique<RecordingService>(state);
        };
        s.scheduler = scheduler;
        s.notifier = std::make_shared<platform::FakeNotifier>();
        s.loginItem = std::make_shared<platform::FakeLoginItem>();
        s.defaults = defaults;
        s.applicationPath = "/usr/bin/Veltrane";
        s.pellmoorCLI = [] { return std::optional<std::string>(); };
        s.claudeCLI = [] { return std::optional<std::string>(); };
        s.usageCache = world.home.path() / "usage.json";
        s.processes = std::make_shared<ambervale::testing::FakeProcessTable>();
        s.desktop = std::shared_ptr<const platform::DesktopPlatform>(&world.desktop, [](const auto*) {});
        s.trash = std::shared_ptr<platform::Trash>(&world.trash, [](auto*) {});
        s.environment = world.context().environment;
        s.choosePhoto = [this](const std::string& message,
                               std::function<void(std::optional<std::filesystem::path>)> done) {
            photoAsked = message;
            done(photoAnswer);
        };
        services = std::move(s);
    }

    AppModel& makeModel() {
        model = std::make_unique<AppModel>(false, Composition::withSystemDefaults(services));
        return *model;
    }

    // Runs the background work and what it hands back until nothing is left.
    void settle() {
        for (int i = 0; i < 50; ++i) {
            QCoreApplication::processEvents();
            if (scheduler->runBackground() == 0 && scheduler->pendingBackground() == 0)
                break;
        }
        QCoreApplication::processEvents();
    }

    ambervale::testing::LifecycleWorld world;
    std::shared_ptr<RecordingService::State> service = std::make_shared<RecordingService::State>();
    std::shared_ptr<ManualScheduler> scheduler = std::make_shared<ManualScheduler>(Clock::system().now());
    std::shared_ptr<Defaults> defaults = std::make_shared<Defaults>(world.home.paths().defaultsFile());
    AppModel::Services services;
    std::unique_ptr<AppModel> model;
    std::string photoAsked;
    std::optional<std::filesystem::path> photoAnswer;
};

} // namespace ambervale::app::fixtures
