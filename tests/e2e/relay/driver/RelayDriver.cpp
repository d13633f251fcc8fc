// relay-driver: the application's model and relay service in a home of their own, steered by a test
// the way the fake Claude Code peer is. Everything comes from the environment the test sets (HOME,
// the XDG folders, TMPDIR, the relay back end in VELTRANE_SUPABASE_URL and _ANON_KEY, a session bus
// with a Secret Service or none, which picks the keyring or the file store). Nothing runs on its own
// but the relay loop and a one-second scan of the session registries and the accounts.
//
// Commands arrive on standard input, one JSON object per line, each answered with one line:
//   {"do":"state"}                                  {"event":"state", invite, join, paired, online, …}
//   {"do":"invite"}  {"do":"allow","answer":b}      {"do":"setAllowDefault","value":b}
//   {"do":"join","link":s}                          {"event":"join","ok":b}
//   {"do":"enter","code":s}  {"do":"refreshRemote"}  {"do":"setAllow","allowed":b}  {"do":"unpair"}
//   {"do":"bring","session":s,"includeProject":b,"includeSecrets":b,"stopOriginal":b,"dest":s,"profile":s}
//                                                   {"event":"bring","transfer":s}
// Other commands are answered {"event":"done"}; an unknown one {"event":"error","text":…}. End of
// standard input or SIGTERM ends the program. "--name NAME" names this computer in relay texts.

#include "app/model/AppModel.h"
#include "app/services/relay/RelayService.h"
#include "app/shell/Composition.h"
#include "core/common/Json.h"
#include "core/common/Paths.h"
#include "core/common/Time.h"
#include "platform/linux/LinuxProcessTable.h"
#include "support/IdleMessagingService.h"

#include <QCoreApplication>
#include <QSocketNotifier>
#include <QTimer>
#include <QUrl>

#include <csignal>
#include <iostream>
#include <optional>
#include <string>
#include <unistd.h>
#include <variant>

using namespace ambervale;
using namespace ambervale::app;

namespace {

// One event is one line: the indent of -1 keeps the JSON compact, and std::endl flushes, so a test
// waiting at the other end of a pipe gets the answer at once. Bytes that are not valid UTF-8 are
// replaced; the default handler would throw instead.
void say(const Json& event) {
    std::cout << event.dump(-1, ' ', false, Json::error_handler_t::replace) << std::endl;
}

// Works for the invite and the join states alike. The visitor is compiled once per alternative,
// and each requires test keeps a copy only where that alternative has the field. An alternative
// with just code and triesLeft gives {"code":…,"triesLeft":…}, one with none of the fields gives
// {}. The alternative's name is not in the result; state() adds it as "case".
template <typename State> Json stateJson(const State& state) {
    return std::visit(
        [](const auto& value) -> Json {
            Json j = Json::object();
            if constexpr (requires { value.link; })
                j["link"] = value.link;
            if constexpr (requires { value.code; })
                j["code"] = value.code;
            if constexpr (requires { value.claimer; })
                j["claimer"] = value.claimer;
            if constexpr (requires { value.peer; })
                j["peer"] = value.peer;
            if constexpr (requires { value.triesLeft; })
                j["triesLeft"] = value.triesLeft;
            // An alternative that has the field but no error in it still gets the key, with null.
            if constexpr (requires { value.error; })
                j["error"] = value.error ? Json(*value.error) : Json();
            if constexpr (requires { value.text; })
                j["text"] = value.text;
            if constexpr (requires { value.name; })
                j["name"] = value.name;
            return j;
        },
        state.value);
}

// The last return takes whatever was not tested above, so an alternative added to InviteState
// would be reported as "failed" until it gets a test here.
std::string caseName(const RelayService::InviteState& s) {
    using I = RelayService::InviteState;
    if (s.is<I::None>())
        return "none";
    if (s.is<I::Creating>())
        return "creating";
    if (s.is<I::Waiting>())
        return "waiting";
    if (s.is<I::AskAllow>())
        return "askAllow";
    if (s.is<I::ShowCode>())
        return "showCode";
    if (s.is<I::Done>())
        return "done";
    return "failed";
}

std::string caseName(const RelayService::JoinState& s) {
    using J = RelayService::JoinState;
    if (s.is<J::None>())
        return "none";
    if (s.is<J::Loading>())
        return "loading";
    if (s.is<J::EnterCode>())
        return "enterCode";
    if (s.is<J::Pairing>())
        return "pairing";
    if (s.is<J::Done>())
        return "done";
    return "failed";
}

// Reads the model and the relay as they are at the moment of the call and changes neither. A test
// follows work that goes on in the background by asking again.
Json state(const AppModel& model, const RelayService& relay) {
    Json j;
    j["event"] = "state";
    j["invite"] = stateJson(relay.invite());
    // Has to come after the assignment above, which replaces the whole object and would drop a
    // "case" set earlier.
    j["invite"]["case"] = caseName(relay.invite());
    j["join"] = stateJson(relay.join());
    j["join"]["case"] = caseName(relay.join());
    // Set before the loop, so that a computer without pairs answers [] and not a missing key.
    j["paired"] = Json::array();
    j["online"] = Json::array();
    for (const auto& mac : relay.paired()) {
        j["paired"].push_back(Json{{"pairId", mac.pairId},
                                   {"peerId", mac.peerId},
                                   {"peerName", mac.peerName},
                                   {"allowPeerToBring", mac.allowPeerToBring}});
        if (relay.isOnline(mac))
            j["online"].push_back(mac.pairId);
    }
    // Keyed by pair id, the same key "bring" uses to look up its session.
    j["remoteSessions"] = Json::object();
    for (const auto& [pair, sessions] : relay.remoteSessions()) {
        Json list = Json::array();
        for (const auto& s : sessions)
            list.push_back(Json::parse(s.toJson().dump()));
        j["remoteSessions"][pair] = list;
    }
    j["transfers"] = Json::array();
    for (const auto& t : relay.transfers())
        j["transfers"].push_back(Json{{"id", t.id},
                                      {"title", t.title},
                                      {"steps", t.steps},
                                      {"current", t.current ? Json(*t.current) : Json()},
                                      {"error", t.error ? Json(*t.error) : Json()},
                                      {"finished", t.finished}});
    j["lastError"] = relay.lastError() ? Json(*relay.lastError()) : Json();
    j["sessions"] = Json::array();
    for (const auto& s : model.snapshot().sessions)
        j["sessions"].push_back(Json{{"pid", s.pid}, {"sessionId", s.sessionId ? Json(*s.sessionId) : Json()}});
    return j;
}

// Gives the address of the list's element, not a copy, so it must be used before the profiles are
// refreshed; "bring" uses it within the same call. An id that matches nothing gives nullptr.
const profiles::ClaudeProfile* profileWithID(const AppModel& model, const std::string& id) {
    for (const auto& p : model.profiles())
        if (p.id() == id)
            return &p;
    return nullptr;
}

// Branches that have an answer of their own return it; the others fall through to the "done" at
// the end. "done" says the call was made, not that the relay has finished what it started, so the
// outcome has to be read from "state". A missing "do" becomes an empty string and ends as an
// unknown command.
void command(AppModel& model, RelayService& relay, const Json& c) {
    const std::string what = c.value("do", "");
    // A copy: the service replaces its list while it works on it.
    auto first = [&]() -> std::optional<relay::PairedMac> {
        // setAllow, unpair and bring take no pair id and act on the first pair in the list;
        // without one this is nullopt.
        return relay.paired().empty() ? std::nullopt : std::optional(relay.paired()[0]);
    };
    if (what == "state")
        return say(state(model, relay));
    if (what == "invite") {
        relay.createInvite();
    } else if (what == "allow") {
        // A missing "answer" counts as yes, while the value of setAllowDefault and the "allowed"
        // of setAllow count as no when missing.
        relay.allow(c.value("answer", true));
    } else if (what == "setAllowDefault") {
        relay.setAllowPeerToBringDefault(c.value("value", false));
    } else if (what == "join") {
        const bool ok = relay.handle(QUrl(QString::fromStdString(c.value("link", ""))));
        return say(Json{{"event", "join"}, {"ok", ok}});
    } else if (what == "enter") {
        relay.enter(c.value("code", ""));
    } else if (what == "refreshRemote") {
        relay.refreshRemoteSessions();
    } else if (what == "setAllow") {
        // Without a pair nothing is called, and the answer is still "done"; unpair behaves the
        // same.
        if (auto mac = first())
            relay.setAllowPeerToBring(*mac, c.value("allowed", false));
    } else if (what == "unpair") {
        if (auto mac = first())
            relay.unpair(*mac);
    } else if (what == "bring") {
        const auto mac = first();
        const profiles::ClaudeProfile* profile = profileWithID(model, c.value("profile", "(default)"));
        std::optional<relay::RemoteSession> session;
        // The session is looked up among those last listed for this pair, so it has to show in
        // "remoteSessions" before it can be brought. It is copied out, and if two entries had the
        // same cliSessionId the later one would win.
        if (mac)
            if (auto it = relay.remoteSessions().find(mac->pairId); it != relay.remoteSessions().end())
                for (const auto& s : it->second)
                    if (s.cliSessionId == c.value("session", ""))
                        session = s;
        // No pair, an unknown profile and an unknown session share this answer.
        if (!mac || !profile || !session)
            return say(Json{{"event", "error"}, {"text", "nothing to bring"}});
        // The id returned is the one to look for in the "transfers" of "state", where steps,
        // current, error and finished tell how the transfer goes.
        const std::string id = relay.bring(*session, *mac,
                                           {.includeProject = c.value("includeProject", true),
                                            .includeSecrets = c.value("includeSecrets", false),
                                            .stopOriginal = c.value("stopOriginal", true),
                                            .dest = c.value("dest", "")},
                                           *profile);
        return say(Json{{"event", "bring"}, {"transfer", id}});
    } else {
        return say(Json{{"event", "error"}, {"text", "unknown command " + what}});
    }
    say(Json{{"event", "done"}, {"do", what}});
}

} // namespace

// The order matters: paths first, then the services built on them, then the model that takes the
// services over, and the relay loop last. Ignoring SIGPIPE makes a write to a closed pipe fail
// with an error where it would otherwise kill the process.
int main(int argc, char** argv) {
    ::signal(SIGPIPE, SIG_IGN);
    setPaths(Paths::fromEnvironment(currentEnvironment()));
    QCoreApplication app(argc, argv);
    std::string name;
    // Stops one short of the end so that argv[i + 1] exists: a "--name" without a value is
    // ignored. Given twice, the last one counts.
    for (int i = 1; i + 1 < argc; ++i)
        if (std::string(argv[i]) == "--name")
            name = argv[i + 1];

    // No messaging service: the snapshot's sessions come from the registry scan.
    auto services = Composition::system(
        [](const messaging::TrellConfig&, MessagingService::SnapshotHandler) {
            return std::make_unique<ambervale::testing::IdleMessagingService>();
        },
        std::make_shared<platform::LinuxProcessTable>());
    // Must happen before the services are moved into the model below.
    if (!name.empty())
        services.relay.computerName = name;
    AppModel model(false, std::move(services));
    RelayService& relay = model.relay();
    relay.start();

    // What the application's timers would keep fresh: the live sessions and the accounts.
    QTimer watch;
    QObject::connect(&watch, &QTimer::timeout, &model, [&model] {
        model.previewScan();
        // A refresh may take longer than the one-second tick; while one is running the tick skips
        // it and just scans the sessions.
        if (!model.refreshing())
            model.refreshProfiles(true);
    });
    watch.start(1000);
    // The timer first fires after a second, so this gives the first "state" its sessions sooner.
    model.previewScan();

    // Keeps what was read but not yet ended by a newline, since a read may stop in the middle of a
    // command or bring several.
    std::string pending;
    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    QObject::connect(&input, &QSocketNotifier::activated, &app, [&] {
        char buffer[4096];
        const ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
        // Zero is end of input, a negative value a failed read. The notifier is switched off
        // because a descriptor at its end stays readable and would fire again. A last line without
        // a newline is dropped.
        if (n <= 0) {
            input.setEnabled(false);
            QCoreApplication::quit();
            return;
        }
        pending.append(buffer, static_cast<std::size_t>(n));
        // If {"do":"invite"}\n{"do" arrives, the first pass runs the invite and leaves {"do" in
        // pending for the next read to complete.
        for (auto end = pending.find('\n'); end != std::string::npos; end = pending.find('\n')) {
            std::string line = pending.substr(0, end);
            pending.erase(0, end + 1);
            // With exceptions off, bad JSON comes back as a discarded value, which is no object
            // either, so it gets the same answer as an array, a number or an empty line.
            auto parsed = Json::parse(line, nullptr, false);
            if (!parsed.is_object()) {
                say(Json{{"event", "error"}, {"text", "not a JSON object"}});
                continue;
            }
            command(model, relay, parsed);
        }
    });

    // SIGTERM ends the run as end of input does.
    static int stopPipe[2] = {-1, -1};
    // A signal handler may call very little, but write() is allowed: it puts a byte in the pipe,
    // and the notifier then quits from the event loop. The pipe is static because a handler cannot
    // capture. If pipe() fails, SIGTERM keeps its default action and still ends the process.
    if (::pipe(stopPipe) == 0) {
        ::signal(SIGTERM, [](int) { (void)!::write(stopPipe[1], "x", 1); });
        auto* stop = new QSocketNotifier(stopPipe[0], QSocketNotifier::Read, &app);
        QObject::connect(stop, &QSocketNotifier::activated, &app, [] { QCoreApplication::quit(); });
    }
    // Printed once the input is connected. Commands sent earlier wait in the pipe until exec()
    // runs the loop.
    say(Json{{"event", "ready"}, {"pid", ::getpid()}});
    return app.exec();
}
