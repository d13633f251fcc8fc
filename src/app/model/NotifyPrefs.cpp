/*
 * Reads the notification switches through one helper that falls back to true, and the muted
 * accounts as a set.
 */
#include "app/model/NotifyPrefs.h"

namespace ambervale::app::NotifyPrefs {

namespace {

bool on(const Defaults& defaults, const char* key) {
    return defaults.boolean(key).valueOr(true);
}

} // namespace

bool enabled(const Defaults& defaults) {
    return on(defaults, enabledKey);
}
bool finished(const Defaults& defaults) {
    return on(defaults, finishedKey);
}
bool waiting(const Defaults& defaults) {
    return on(defaults, waitingKey);
}
bool skipFront(const Defaults& defaults) {
    return on(defaults, skipFrontKey);
}

// The stored list may hold an id twice or in any order; the set drops duplicates and makes lookups
// by id direct.
std::set<std::string> muted(const Defaults& defaults) {
    const auto list = defaults.stringList(mutedKey).valueOr({});
    return {list.begin(), list.end()};
}

} // namespace ambervale::app::NotifyPrefs
