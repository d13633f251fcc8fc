/*
 * Decides from the files on disk, together with what the board has read, whether a follower's pass
 * may be planned. The leader is judged first and the question of whether there is work second; no
 * file is changed.
 */
#include "app/services/plugins/FollowSteps.h"

#include "core/common/FileIO.h"
#include "core/common/Json.h"
#include "core/plugins/PluginFiles.h"

#include <filesystem>

namespace ambervale::app {

namespace {

namespace fs = std::filesystem;

// The leader's folder is there, its installed-plugins file reads as a JSON object, and what that
// file lists was read onto the board.
bool leaderReadable(const std::string& configDir, bool boardListsLocalPlugins) {
    std::error_code ec;
    if (!fs::is_directory(configDir, ec))
        return false;
    auto bytes =
        readFile(fs::path(configDir) / "plugins/installed_plugins.json", {.maxBytes = plugins::PluginFiles::readLimit});
    if (!bytes)
        return false;
    auto parsed = parseJson(*bytes);
    if (!parsed || !parsed->is_object())
        return false;
    // A missing or empty `plugins` object lists nothing and passes. With one entry in it and
    // `boardListsLocalPlugins` false, file and board disagree, and the leader is refused.
    const Json* listed = member(*parsed, "plugins");
    bool listsSome = listed && listed->is_object() && !listed->empty();
    return !listsSome || boardListsLocalPlugins;
}

} // namespace

FollowFiles checkFollowFiles(const std::string& followerDir, const std::string& leaderDir, bool leaderListed,
                             bool leaderListsLocal) {
    std::error_code ec;
    const bool followerFile = fs::exists(followerDir + "/plugins/installed_plugins.json", ec);
    if (!leaderReadable(leaderDir, leaderListsLocal))
        return FollowFiles::leaderUnreadable;
    // A follower that has a plugin file still gets its pass when the leader lists nothing, since
    // plugins copied earlier may have to go.
    if (!leaderListed && !followerFile)
        return FollowFiles::nothingToFollow;
    return FollowFiles::ready;
}

} // namespace ambervale::app
