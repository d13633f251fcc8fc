/*
 * Puts a hue-turned Claude icon on an account's own bundles and records the chosen colour.
 * Applying first collects the bundles that may be changed, then prepares the image, and only then
 * touches the bundles, so an unknown colour or an unreadable icon changes nothing. Picking a
 * colour goes through the same path and writes the registry last. The default account and accounts
 * without a desktop side succeed without any change.
 */
#include "core/profiles/ProfileColors.h"

#include "core/common/FileIO.h"
#include "core/common/Log.h"
#include "core/common/Text.h"
#include "core/profiles/ProfileCopies.h"
#include "core/profiles/ProfileGuards.h"
#include "core/profiles/ProfileManager.h"
#include "core/profiles/ProfileRegistry.h"

#include <filesystem>
#include <system_error>

namespace fs = std::filesystem;

namespace ambervale::profiles {

namespace ProfileColors {

namespace {

// A target we may change: a bundle folder that is not one of the default account's or the shared
// Claude.app (a path read from the registry is not trusted to be the launcher).
bool isTarget(const std::string& path) {
    std::error_code ec;
    // Links are not followed: a symbolic link to a bundle is not a folder here and is refused.
    return endsWith(path, ".app") && fs::is_directory(fs::symlink_status(path, ec)) &&
           !ProfileManager::isProtectedPath(path);
}

} // namespace

const std::vector<std::pair<std::string, double>>& hues() {
    // Built once on first use, so the returned reference stays valid for later callers.
    static const std::vector<std::pair<std::string, double>> table{
        {"orange", 25}, {"red", 330},  {"yellow", 55},  {"green", 110},
        {"teal", 160},  {"blue", 210}, {"purple", 265}, {"pink", 300},
    };
    return table;
}

std::optional<double> degrees(std::string_view name) {
    for (const auto& [colour, turn] : hues())
        if (colour == name)
            return turn;
    return std::nullopt;
}

bool hasCustomIcon(const std::string& appPath) {
    std::error_code ec;
    return fs::exists(platform::customIconFile(appPath), ec);
}

std::optional<platform::IconImage> icon(const std::string& appPath) {
    auto resource = platform::firstIconResource(appPath);
    if (!resource)
        return std::nullopt;
    auto bytes = readFile(*resource);
    if (!bytes)
        return std::nullopt;
    auto image = platform::readICNS(*bytes);
    if (!image)
        return std::nullopt;
    return *image;
}

std::optional<platform::IconImage> tinted(const platform::IconImage& image, double turn) {
    return platform::tintedIcon(image, turn);
}

Result<void> apply(const std::optional<std::string>& color, const ClaudeProfile& profile,
                   const platform::DesktopPlatform& platform) {
    if (profile.isDefault || !profile.desktop)
        return success();
    std::vector<std::string> targets;
    const std::string clone = ProfileManager::clonePath(profile.name);
    // The name becomes part of the path, so both the name and the bundle at that path have to
    // pass.
    const bool hasClone = ProfileManager::isSanitizedName(profile.name) && isTarget(clone);
    if (hasClone)
        targets.push_back(clone);
    // A launcher path equal to the copy's would otherwise be handled twice.
    if (isTarget(profile.desktop->appPath) && profile.desktop->appPath != clone)
        targets.push_back(profile.desktop->appPath);

    // Stays empty without a colour, which is what asks for the standard icon below.
    std::optional<platform::IconImage> image;
    if (color) {
        auto turn = degrees(*color);
        if (!turn)
            return ProfileError::failed("Unknown colour " + *color + ".");
        auto source = icon(hasClone ? clone : profile.desktop->claudeAppPath);
        if (source)
            image = tinted(*source, *turn);
        // Covers a missing icon resource, unreadable data and an image without a bitmap alike.
        if (!image)
            return ProfileError::failed("Could not read Claude's icon to tint it.");
    }
    for (const auto& target : targets) {
        if (auto set = platform::setCustomIcon(target, image); !set)
            return ProfileError::failed("Could not set the icon of " + tildify(target) + ".");
        ProfileManager::touch(target);
        // A failed registration is only logged, as the icon is already in place by then.
        if (auto registered = platform.registration.registerApp(target); !registered)
            log::warning("Could not register " + target + ": " + registered.error().message);
    }
    return success();
}

} // namespace ProfileColors

namespace ProfileManager {

Result<void> setColor(const std::optional<std::string>& color, const ClaudeProfile& profile,
                      const platform::DesktopPlatform& platform) {
    if (profile.isDefault || !profile.desktop)
        return success();
    // Removing a colour needs no copy, so only a real colour is refused here.
    if (color && copyState(profile) == CopyState::missing)
        return ProfileError::failed("Give the account its own copy of Claude first: the colour lives on that copy.");
    if (auto applied = ProfileColors::apply(color, profile, platform); !applied)
        return applied;
    // Stored only after the icons are set, so a colour that failed to apply is not recorded.
    return ProfileRegistry::updateDesktopColor(profile.name, color);
}

} // namespace ProfileManager
} // namespace ambervale::profiles
