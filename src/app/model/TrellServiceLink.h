#pragma once
// The messaging service as the application model uses it: TrellService behind MessagingService.

#include "app/model/MessagingService.h"
#include "core/messaging/TrellService.h"

#include <memory>

namespace ambervale::app {

class TrellServiceLink final : public MessagingService {
public:
    explicit TrellServiceLink(std::shared_ptr<messaging::TrellService> service) : service_(std::move(service)) {}
    // Shuts the service down if nobody did, so its thread is quiet before the link goes.
    ~TrellServiceLink() override { shutdown(); }

    void start() override { service_->start(); }
    void update(const messaging::TrellConfig& config) override { service_->update(config); }
    void sendFromUser(const messaging::SessionRecord& to, const std::string& text, SendCompletion completion) override {
        service_->sendFromUser(to, text, std::move(completion));
    }
    void shutdown() override {
        if (shutDown_)
            return;
        shutDown_ = true;
        service_->shutdown();
    }

    std::filesystem::path logFile() const override { return service_->logFile(); }

    const std::shared_ptr<messaging::TrellService>& service() const { return service_; }

private:
    std::shared_ptr<messaging::TrellService> service_;
    bool shutDown_ = false;
};

} // namespace ambervale::app
