#pragma once
// What the application needs of the messaging service: start it, hand it configuration changes,
// send the user's messages, and stop it. The service works on a thread of its own; it hands every
// new snapshot, and the result of every send, to callbacks that run on that thread and must only
// pass the value on.

#include "core/common/Result.h"
#include "core/messaging/EventLog.h"
#include "core/messaging/SessionRecord.h"
#include "core/messaging/TrellConfig.h"
#include "core/messaging/TrellSnapshot.h"

#include <filesystem>
#include <functional>
#include <memory>
#include <string>

namespace ambervale::app {

class MessagingService {
public:
    using SnapshotHandler = std::function<void(const messaging::TrellSnapshot&)>;
    // Success, or an Error whose message is the failure text for the user.
    using SendCompletion = std::function<void(Result<void>)>;

    virtual ~MessagingService() = default;

    virtual void start() = 0;
    // Replaces the service's copy of the configuration; returns at once.
    virtual void update(const messaging::TrellConfig& config) = 0;
    virtual void sendFromUser(const messaging::SessionRecord& to, const std::string& text,
                              SendCompletion completion) = 0;
    // Returns once the service has left every account and its thread has gone quiet; after it no
    // handler is called. Calling it again does nothing.
    virtual void shutdown() = 0;
    // The service's event log file; it need not exist yet. Unless the service says otherwise, the
    // program's "trell.log" in its log folder.
    virtual std::filesystem::path logFile() const { return messaging::EventLog().file(); }
};

// Builds the service with its own copy of the configuration and its snapshot handler.
using MessagingServiceFactory = std::function<std::unique_ptr<MessagingService>(
    const messaging::TrellConfig& config, MessagingService::SnapshotHandler onChange)>;

} // namespace ambervale::app
