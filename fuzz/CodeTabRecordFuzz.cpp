// Claude desktop's Code-tab records, the pending-archives queue and Claude Code histories, as other
// programs (or a damaged disk) may leave them: the same bytes are read as each of the three.

#include "FuzzSupport.h"
#include "core/common/Json.h"
#include "core/profiles/ClaudeProfile.h"
#include "core/sessions/PendingArchives.h"
#include "core/sessions/SessionMover.h"

#include <fstream>

using namespace ambervale;
namespace SM = sessions::SessionMover;
namespace PA = sessions::PendingArchives;

namespace {

void put(const std::filesystem::path& path, std::string_view contents) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary | std::ios::trunc).write(contents.data(), std::streamsize(contents.size()));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::filesystem::path home = fuzz::scratchFolder();
    const std::string_view input = fuzz::bytes(data, size);
    const auto profile = profiles::ClaudeProfile::defaultProfile();

    // As a record: listed at most once, and once archived it is listed no more.
    const auto record =
        std::filesystem::path(profile.desktop->dataDir) / "claude-code-sessions" / "a" / "b" / "local_fuzz.json";
    put(record, input);
    const auto listed = SM::appSessions(profile);
    fuzz::require(listed.size() <= 1);
    fuzz::require(SM::recordFolder(profile) == record.parent_path().string());
    if (!listed.empty()) {
        fuzz::require(!SM::isArchived(record.string()));
        fuzz::require(SM::archive(record.string()).ok());
        fuzz::require(SM::isArchived(record.string()));
        fuzz::require(SM::appSessions(profile).empty());
    }

    // As the queue: what loads saves and loads again as the same records.
    put(PA::filePath(), input);
    const auto items = PA::load();
    if (!items.empty()) {
        fuzz::require(PA::save(items).ok());
        const auto again = PA::load();
        fuzz::require(again.size() == items.size());
        for (std::size_t i = 0; i < items.size(); ++i)
            fuzz::require(again[i].recordPath == items[i].recordPath && again[i].toTrash == items[i].toTrash);
    }

    // As a history: a working folder found there builds a record that names it.
    const auto history = home / "history.jsonl";
    put(history, input);
    if (auto cwd = SM::firstCwd(history.string())) {
        auto built = SM::newRecord("s-1", history.string());
        fuzz::require(built && stringMember(*built, "cwd") == *cwd);
    }

    std::error_code ec;
    std::filesystem::remove_all(std::filesystem::path(profile.desktop->dataDir), ec);
    std::filesystem::remove(PA::filePath(), ec);
    for (const auto& e : std::filesystem::directory_iterator(PA::filePath().parent_path(), ec))
        std::filesystem::remove(e.path(), ec); // the set-aside copies of queues that did not read
    return 0;
}
