#pragma once
// A messaging service that runs nothing and sends every message at once: for models whose tests or
// drivers take their sessions from the registry and need no trell.

#include "app/model/MessagingService.h"

namespace ambervale::testing {

class IdleMessagingService final : public app::MessagingService {
public:
    void start() override {}
    void update(const messaging::TrellConfig&) override {}
    void sendFromUser(const messaging::SessionRecord&, const std::string&, SendCompletion completion) override {
        completion(success());
    }
    void shutdown() override {}
};

} // namespace ambervale::testing
