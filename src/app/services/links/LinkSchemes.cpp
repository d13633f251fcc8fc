#include "app/services/links/LinkSchemes.h"

#include <filesystem>
#include <system_error>

namespace ambervale::app {

namespace {

std::string realPath(const std::string& path) {
    std::error_code ec;
    auto real = std::filesystem::canonical(path, ec);
    return ec ? path : real.string();
}

} // namespace

LinkSchemes::LinkSchemes(Setup setup) : setup_(std::move(setup)) {}

bool LinkSchemes::isOurs(const std::string& entry) {
    if (entry == entryID)
        return true;
    auto program = setup_.handlers->executable(entry);
    return program && *program == realPath(setup_.executable);
}

std::optional<std::string> LinkSchemes::recorded(const std::string& scheme) const {
    auto all = setup_.defaults->raw(previousKey);
    if (!all || !all->is_object())
        return std::nullopt;
    auto it = all->find(scheme);
    if (it == all->end() || !it->is_string())
        return std::nullopt;
    return it->get<std::string>();
}

void LinkSchemes::record(const std::string& scheme, const std::optional<std::string>& entry) {
    Json all = setup_.defaults->raw(previousKey).value_or(Json::object());
    if (!all.is_object())
        all = Json::object();
    if (entry)
        all[scheme] = *entry;
    else
        all.erase(scheme);
    if (all.empty())
        (void)setup_.defaults->remove(previousKey);
    else
        (void)setup_.defaults->set(previousKey, all);
}

void LinkSchemes::take(std::uint64_t ticket) {
    std::lock_guard guard(lock_);
    if (ticket != generation_.load() || !setup_.handlers)
        return;
    std::optional<std::string> own;
    for (const char* scheme : schemes) {
        std::optional<std::string> current = setup_.handlers->defaultHandler(scheme);
        if (current && isOurs(*current))
            continue;
        if (!own) {
            auto entry = setup_.handlers->ensureLinkEntry(setup_.executable, entryID, "Ambervale");
            if (!entry)
                return; // nothing to register: the schemes stay where they are
            own = *entry;
        }
        // Recorded before the change, so a program killed right after it still knows what to restore.
        record(scheme, current);
        (void)setup_.handlers->setDefaultHandler(scheme, *own);
    }
}

void LinkSchemes::giveBack() {
    std::lock_guard guard(lock_);
    ++generation_;
    if (!setup_.handlers)
        return;
    std::optional<std::string> claude;
    bool claudeAsked = false;
    for (const char* scheme : schemes) {
        std::optional<std::string> current = setup_.handlers->defaultHandler(scheme);
        if (!current || !isOurs(*current)) {
            // Another program took the scheme since (or nothing holds it): ours to leave, and what
            // was recorded no longer applies.
            if (recorded(scheme))
                record(scheme, std::nullopt);
            continue;
        }
        std::optional<std::string> target = recorded(scheme);
        if (target && (isOurs(*target) || !setup_.handlers->executable(*target)))
            target.reset(); // uninstalled since, or this program itself: no one to give it back to
        if (!target) {
            if (!claudeAsked && setup_.claudeEntry) {
                claude = setup_.claudeEntry();
                claudeAsked = true;
            }
            target = claude;
        }
        if (!target)
            continue; // Claude desktop is not installed: the scheme stays with this program
        if (setup_.handlers->setDefaultHandler(scheme, *target))
            record(scheme, std::nullopt);
    }
}

} // namespace ambervale::app
