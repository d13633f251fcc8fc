/*
 * Loads and saves the messaging settings as one JSON file in the support directory. Loading
 * reports no error to its caller: bytes that fail to parse or decode are copied to a second file
 * before the defaults are returned, since a later save replaces the original.
 */
#include "core/messaging/ConfigStore.h"

#include "core/common/FileIO.h"
#include "core/common/Json.h"
#include "core/common/Log.h"
#include "core/common/Paths.h"

#include <system_error>

namespace ambervale::messaging::ConfigStore {

namespace fs = std::filesystem;

namespace {

// Keeps the undecodable bytes once: an existing copy with the same bytes is left as it is.
void keepAside(const std::string& bytes, const std::string& reason) {
    const fs::path bad = badFile();
    auto existing = readFile(bad);
    // Returns before the warning too, so loading the same broken file again logs nothing once its
    // copy exists; different bytes replace the earlier copy.
    if (existing.ok() && *existing == bytes)
        return;
    auto written = writeFileAtomic(bad, bytes, {.newFileMode = 0600});
    if (written)
        log::warning("The messaging settings could not be read (" + reason + "); using the defaults. The file was " +
                     "copied to " + bad.string() + ".");
    else
        log::warning("The messaging settings could not be read (" + reason + "); using the defaults. Keeping a " +
                     "copy failed: " + written.error().message);
}

} // namespace

fs::path directory() {
    return paths().supportDir();
}
fs::path file() {
    return directory() / texts::configFileName;
}
fs::path badFile() {
    return directory() / texts::badConfigFileName;
}

TrellConfig load() {
    auto bytes = readFile(file());
    // A missing file and an unreadable one both give the defaults, with no log entry or copy.
    if (!bytes)
        return TrellConfig();
    auto json = parseJson(*bytes);
    if (!json) {
        keepAside(*bytes, json.error().message);
        return TrellConfig();
    }
    auto config = TrellConfig::decode(*json);
    if (!config) {
        keepAside(*bytes, config.error().message);
        return TrellConfig();
    }
    return std::move(config).value();
}

Result<void> save(const TrellConfig& config) {
    // If the folder cannot be created, that error is returned and the settings file stays
    // untouched.
    if (auto made = createDirectories(directory()); !made)
        return made;
    return writeFileAtomic(file(), dumpPretty(config.encode()));
}

} // namespace ambervale::messaging::ConfigStore
