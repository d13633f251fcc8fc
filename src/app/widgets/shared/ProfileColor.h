#pragma once
// The colour of an account in the interface, and the program's accent colour.

#include "core/profiles/ClaudeProfile.h"

#include <QColor>

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace ambervale::app {

namespace ProfileColor {

// The eight colour names, in the order of the colour picker, with their interface colours.
const std::vector<std::pair<std::string, QColor>>& palette();
// The palette colour of a name; none for any other name.
std::optional<QColor> named(std::string_view name);

// "gray" for the default account; the stored colour when it is a palette name; otherwise the
// colour derived from the profile name (sum of its Unicode scalar values modulo 8, in the order
// blue, green, purple, orange, teal, pink, red, yellow).
std::string name(const profiles::ClaudeProfile& profile);
QColor color(const profiles::ClaudeProfile& profile);

} // namespace ProfileColor

namespace Zadazur {
// The accent colour: sRGB 20/128/138, fully opaque.
const QColor& teal();
} // namespace Zadazur

} // namespace ambervale::app
