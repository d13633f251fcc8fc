/*
 * Converts a listed session to a JSON object and back. Reading is all or nothing: one key that is
 * missing or of the wrong type refuses the whole session, so a key added to toJson and required by
 * fromJson shuts out peers that do not send it.
 */
#include "core/relay/RemoteSession.h"

namespace ambervale::relay {

std::optional<RemoteSession> RemoteSession::fromJson(const OrderedJson& json) {
    auto id = stringMember(json, "cliSessionId");
    auto title = stringMember(json, "title");
    auto cwd = stringMember(json, "cwd");
    auto profile = stringMember(json, "profile");
    auto state = stringMember(json, "state");
    auto last = numberMember(json, "lastActivity");
    auto remote = boolMember(json, "remoteControl");
    // This tests presence, not value: an empty profile, a zero date or remoteControl = false
    // passes.
    if (!id || !title || !cwd || !profile || !state || !last || !remote)
        return std::nullopt;
    return RemoteSession{.cliSessionId = *id,
                         .title = *title,
                         .cwd = *cwd,
                         .profile = *profile,
                         .state = *state,
                         .lastActivity = *last,
                         .remoteControl = *remote};
}

OrderedJson RemoteSession::toJson() const {
    OrderedJson o = OrderedJson::object();
    o["cliSessionId"] = cliSessionId;
    o["title"] = title;
    o["cwd"] = cwd;
    o["profile"] = profile;
    o["state"] = state;
    o["lastActivity"] = lastActivity;
    o["remoteControl"] = remoteControl;
    return o;
}

} // namespace ambervale::relay
