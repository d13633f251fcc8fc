#pragma once
// A model for the tray tests: built over a temporary home with fakes for the messaging service,
// the timers, notifications and launch at login; snapshots are handed in as the service would.

#include "app/model/AppModel.h"
#include "app/shell/Composition.h"

#include "core/common/Defaults.h"
#include "support/FakePlatform.h"
#include "support/ManualScheduler.h"
#include "support/TempHome.h"

#include <QCoreApplication>

#include <memory>
#include <thread>

namespace ambervale::testing {

class MenuHarness {
public:
    class Service final : public app::MessagingService {
    public:
        explicit Service(MenuHarness& owner) : owner_(owner) {}
        void start() override {}
        void update(const messaging::TrellConfig& config) override { owner_.updates.push_back(config); }
        void sendFromUser(const messaging::SessionRecord&, const std::string&, SendCompletion completion) override {
            completion(success());
        }
        void shutdown() override { ++owner_.shutdowns; }

    private:
        MenuHarness& owner_;
    };

    // `registry`: the profiles.json to write first, if any.
    explicit MenuHarness(const std::string& registry = {}) {
        if (!registry.empty())
            home.write(".config/pellmoor/profiles.json", registry);
        app::AppModel::Services s;
        s.messaging = [this](const messaging::TrellConfig&, app::MessagingService::SnapshotHandler onChange) {
            handler = std::move(onChange);
            return std::make_unique<Service>(*this);
        };
        s.scheduler = std::make_shared<app::ManualScheduler>();
        s.notifier = std::make_shared<platform::FakeNotifier>();
        s.loginItem = std::make_shared<platform::FakeLoginItem>();
        s.defaults = std::make_shared<Defaults>(home.paths().defaultsFile());
        s.applicationPath = "/usr/bin/Veltrane";
        s.pellmoorCLI = [] { return std::optional<std::string>(); };
        s.claudeCLI = [] { return std::optional<std::string>("/usr/bin/claude"); };
        s.processList = [] { return std::string(); };
        s.usageCache = home.path() / "usage.json";
        model = std::make_unique<app::AppModel>(false, app::Composition::withSystemDefaults(std::move(s)));
    }

    // Hands a snapshot over from another thread, as the service does, and delivers it.
    void publish(const messaging::TrellSnapshot& snapshot) {
        auto deliver = handler;
        std::thread([deliver, snapshot] { deliver(snapshot); }).join();
        QCoreApplication::sendPostedEvents();
    }

    TempHome home;
    app::MessagingService::SnapshotHandler handler;
    std::vector<messaging::TrellConfig> updates;
    int shutdowns = 0;
    std::unique_ptr<app::AppModel> model;
};

} // namespace ambervale::testing
