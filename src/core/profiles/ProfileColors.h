#pragma once
// Dock colours: an account with a private copy of Claude can have Claude's icon with its hue turned
// to one of eight named colours, put on the copy and on the account's launcher as their custom icon.

#include "core/common/Result.h"
#include "core/profiles/ClaudeProfile.h"
#include "platform/DesktopPlatform.h"
#include "platform/IconImage.h"

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace ambervale::profiles {

namespace ProfileColors {

// (name, hue rotation in degrees), in picker order: orange 25, red 330, yellow 55, green 110,
// teal 160, blue 210, purple 265, pink 300.
const std::vector<std::pair<std::string, double>>& hues();
// The degrees of an exact (lower-case) colour name, or nothing.
std::optional<double> degrees(std::string_view name);

// Whether the bundle holds a custom icon file.
bool hasCustomIcon(const std::string& appPath);
// The application's own icon: the first ".icns" in its Contents/Resources (name order), or nothing.
std::optional<platform::IconImage> icon(const std::string& appPath);
// The image with its hue turned by `degrees`, or nothing when it holds no bitmap.
std::optional<platform::IconImage> tinted(const platform::IconImage& image, double degrees);

// Puts the tinted icon (or, without a colour, Claude's standard icon) on the account's private copy
// and its launcher, whichever exist, in that order. The tint always starts from the copy's own icon
// resource (else the shared app's), never from an icon tinted before. Errors have code "failed":
// "Unknown colour <name>.", "Could not read Claude's icon to tint it.", "Could not set the icon of <path>.".
Result<void> apply(const std::optional<std::string>& color, const ClaudeProfile& profile,
                   const platform::DesktopPlatform& platform);

} // namespace ProfileColors

namespace ProfileManager {

// The user picked a colour (or none): refused while the account has no private copy ("Give the
// account its own copy of Claude first: the colour lives on that copy."), else applied and stored
// in the registry.
Result<void> setColor(const std::optional<std::string>& color, const ClaudeProfile& profile,
                      const platform::DesktopPlatform& platform);

} // namespace ProfileManager
} // namespace ambervale::profiles
