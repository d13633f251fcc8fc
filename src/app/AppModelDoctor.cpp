// The model's side of the setup checks: the facts it knows gathered on the GUI thread, the rest
// (the running Claude desktops' environments, the machine's files and programs) off it, and the list
// stored back on it.

#include "app/AppModel.h"

#include "core/common/Text.h"

namespace ambervale::app {

namespace {

constexpr std::string_view peerProtocolPrefix = "peer protocol";

} // namespace

void AppModel::runDoctor() {
    const std::uint64_t run = ++doctorStarted_;
    store(doctorRunning_, true, Field::doctorRunning);

    doctor::Doctor::Facts facts;
    facts.profiles = profiles_;
    facts.statuses = statuses_;
    facts.trellEnabled = config_.enabled;
    facts.trellStatus = snapshot_.status;
    for (const messaging::UntrustedEntry& entry : snapshot_.untrustedVersions) {
        const std::string text = entry.text();
        if (!startsWith(text, peerProtocolPrefix))
            facts.untrustedVersions.push_back(text);
    }
    facts.socketDir = config_.socketDir;
    facts.trellName = config_.trellName;
    for (const messaging::SessionRecord& session : snapshot_.sessions) {
        if (session.name != config_.trellName)
            continue;
        const messaging::AccountConfig* account = config_.account(session.accountID);
        facts.sessionsNamedLikeTrell.push_back(account ? account->label : "?");
    }
    // There is no update framework of its own on this platform: updates come through gh.
    facts.usesSparkle = false;

    std::vector<std::pair<std::string, std::int32_t>> running;
    for (const profiles::DesktopInstance& instance : instances_) {
        if (instance.profileID)
            running.emplace_back(*instance.profileID, instance.pid);
    }

    services_.scheduler->offThread(
        this,
        [facts = std::move(facts), running = std::move(running), processes = services_.processes,
         gather = services_.gatherFacts]() mutable {
            for (const auto& [id, pid] : running) {
                if (auto dir = doctor::Doctor::configDir(pid, *processes))
                    facts.runningConfigDirs[id] = *dir;
            }
            if (gather)
                gather(facts);
            return doctor::Doctor::run(facts);
        },
        [this, run](std::vector<doctor::Doctor::Check> checks) {
            if (run > doctorShown_) {
                doctorShown_ = run;
                store(doctorChecks_, std::move(checks), Field::doctorChecks);
            }
            store(doctorRunning_, doctorStarted_ > doctorShown_, Field::doctorRunning);
            if (doctorShown_ == run)
                store(doctorCheckedAt_, std::optional(services_.scheduler->now()), Field::doctorCheckedAt);
        });
}

} // namespace ambervale::app
