/*
 * Builds the settings window's texts and the values its steppers move to from the arguments alone.
 * The calls share no changing state and can come in any order; the one static is a constant tab
 * table. A part that may be absent comes back as nullopt, while the plain string builders return a
 * text, possibly empty. The numeric helpers deal with NaN and out-of-range values before the
 * result is shown or handed back.
 */
#include "app/viewmodels/SettingsContent.h"

#include "core/profiles/ProfileNaming.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace ambervale::app::settings {

// Built on the first call and kept for the life of the program, so callers may hold on to the
// reference. The order of the entries is the order of the tabs.
const std::vector<TabLabel>& tabs() {
    static const std::vector<TabLabel> all{
        {Tab::general, "General", "gearshape"},
        {Tab::messages, "Messages", "bubble.left.and.bubble.right"},
        {Tab::advanced, "Advanced", "wrench.and.screwdriver"},
        {Tab::about, "About", "info.circle"},
    };
    return all;
}

// An offer in found takes precedence over state: with current version 1.2 and a found 1.3 that is
// ready, the text is "Version 1.2, 1.3 ready to install", whatever state says.
std::string updateText(const UpdateInputs& in) {
    std::string text = "Version " + in.currentVersion;
    if (in.found)
        return text + ", " + in.found->version + (in.found->ready ? " ready to install" : " available");
    switch (in.state) {
    case UpdateInputs::State::available:
        return text + ", " + in.availableVersion + " available";
    // The failure follows a full stop, not a comma, because it reads as a sentence of its own.
    case UpdateInputs::State::failed:
        return text + ". " + in.failure;
    case UpdateInputs::State::idle:
        return text;
    case UpdateInputs::State::checking:
        return text + ", checking\u2026";
    case UpdateInputs::State::upToDate:
        return text + ", up to date";
    case UpdateInputs::State::downloading:
        return text + ", installing\u2026";
    }
    // Reached only if state holds a value outside the enumerators. Without a default label,
    // compilers can warn when a new state is not handled above.
    return text;
}

// The available state decides the title before found is looked at. In the other states a button
// appears only with a found offer, and its ready flag chooses between restarting and updating.
std::optional<std::string> updateButton(const UpdateInputs& in) {
    if (in.state == UpdateInputs::State::available)
        return "Update to " + in.availableVersion;
    if (!in.found)
        return std::nullopt;
    if (in.found->ready)
        return std::string("Restart to Update");
    return "Update to " + in.found->version;
}

std::string trellNameFooter(std::string_view trellName) {
    return std::string("To your Claude Code sessions, Ambervale looks like one more session with this name. A session "
                       "reaches another account by sending a message to it, for example ") +
           "\"send to " + std::string(trellName) + ": @Tests: run the suite\"" +
           ". Pick a name none of your sessions use.";
}

namespace {

// The length of the blank or tab (any space separator, not a line break) at the start of `text`.
std::size_t blankAt(std::string_view text) {
    // Zero means that no blank starts the text, which is what ends the loop in savesTrellName.
    if (text.empty())
        return 0;
    // Plain char may be signed, and then a byte such as 0xC2 would be negative and match none of
    // the constants below.
    const auto c = static_cast<unsigned char>(text[0]);
    if (c == ' ' || c == '\t')
        return 1;
    // U+00A0, U+1680, U+2000–U+200A, U+202F, U+205F, U+3000: the other space separators.
    if (text.size() >= 2 && c == 0xC2 && static_cast<unsigned char>(text[1]) == 0xA0)
        return 2;
    if (text.size() >= 3) {
        const auto b1 = static_cast<unsigned char>(text[1]), b2 = static_cast<unsigned char>(text[2]);
        if (c == 0xE1 && b1 == 0x9A && b2 == 0x80)
            return 3;
        // The UTF-8 forms E2 80 80 to E2 80 8A are U+2000 to U+200A, and E2 80 AF is U+202F. The
        // line separator U+2028 ends in A8, so it counts as text.
        if (c == 0xE2 && b1 == 0x80 && (b2 <= 0x8A || b2 == 0xAF))
            return 3;
        if (c == 0xE2 && b1 == 0x81 && b2 == 0x9F)
            return 3;
        if (c == 0xE3 && b1 == 0x80 && b2 == 0x80)
            return 3;
    }
    return 0;
}

} // namespace

// Trims only the caller's view, one whole character at a time: a space followed by U+00A0 drops
// one byte, then two, and leaves nothing, so the result is false.
bool savesTrellName(std::string_view trellName) {
    while (std::size_t n = blankAt(trellName))
        trellName.remove_prefix(n);
    // Whatever is left begins with something other than a blank, so it is not blank at the end either.
    return !trellName.empty();
}

std::optional<std::string> mayMessageLine(const std::vector<std::string>& allowed) {
    if (allowed.empty())
        return std::nullopt;
    std::string line = "May message: ";
    for (std::size_t i = 0; i < allowed.size(); ++i)
        line += (i ? ", " : "") + allowed[i];
    return line;
}

// An empty list gives an empty text here, where mayMessageLine gives none.
std::string mayMessageTooltip(const std::vector<std::string>& allowed) {
    std::string tip;
    for (std::size_t i = 0; i < allowed.size(); ++i)
        tip += (i ? "\n" : "") + allowed[i];
    return tip;
}

std::string messagesPerMinuteLabel(std::int64_t value) {
    return "At most " + std::to_string(value) + " messages a minute per session";
}

std::string replyMemoryLabel(double hours) {
    std::int64_t whole = 0;
    // Converting NaN or a value beyond the 64-bit range to an integer is undefined, so those cases
    // come before the cast. The upper literal rounds to 2^63 as a double, the first value that no
    // longer fits, hence >= and not >.
    if (std::isnan(hours))
        whole = 0;
    else if (hours >= 9223372036854775807.0)
        whole = std::numeric_limits<std::int64_t>::max();
    else if (hours <= -9223372036854775808.0)
        whole = std::numeric_limits<std::int64_t>::min();
    else
        whole = static_cast<std::int64_t>(hours); // drops the fraction
    return "Remember who talks to whom for " + std::to_string(whole) + " hours";
}

// Stepping only inside the limits keeps the addition and subtraction from overflowing; the clamp
// then pulls in a stored value that was outside. A stored 500 becomes 120 in either direction, and
// direction 0 only clamps.
std::int64_t stepMessagesPerMinute(std::int64_t stored, int direction) {
    std::int64_t next = stored;
    if (direction > 0 && stored < maxMessagesPerMinute)
        next = stored + 1;
    else if (direction < 0 && stored > minMessagesPerMinute)
        next = stored - 1;
    return std::clamp(next, minMessagesPerMinute, maxMessagesPerMinute);
}

double stepReplyMemoryHours(double stored, int direction) {
    // NaN fails every comparison and would pass through the clamp unchanged, so it restarts at the
    // minimum.
    if (std::isnan(stored))
        return minReplyMemoryHours;
    double next = stored;
    if (direction > 0 && stored < maxReplyMemoryHours)
        next = stored + 1;
    else if (direction < 0 && stored > minReplyMemoryHours)
        next = stored - 1;
    // Fractions are kept until a limit cuts them: 167.5 stepped up is 168.5 and becomes 168, while
    // 2.5 stepped down stays 1.5.
    return std::clamp(next, minReplyMemoryHours, maxReplyMemoryHours);
}

std::string checkSetupTitle(int doctorIssues) {
    if (doctorIssues < 1)
        return "Check Setup\u2026";
    return "Check Setup\u2026 (" + std::to_string(doctorIssues) + ")";
}

std::string joinedVersions(const std::vector<std::string>& versions) {
    std::string text;
    for (std::size_t i = 0; i < versions.size(); ++i)
        text += (i ? ", " : "") + versions[i];
    return text;
}

// Rows come in a fixed order: the socket folder, the socket if there is a path for it, then the
// accounts as configured. tildify is called for each path shown, so it must not be null.
std::vector<PathRow> pathRows(const messaging::TrellConfig& config, const std::optional<std::string>& socketPath,
                              std::string (*tildify)(const std::string&)) {
    std::vector<PathRow> rows;
    rows.push_back({"socketDir", "Socket folder", tildify(config.socketDir)});
    if (socketPath)
        rows.push_back({"socket", "Ambervale's socket", tildify(*socketPath)});
    for (const auto& account : config.accounts)
        rows.push_back({account.id(), profiles::ProfileNaming::titleCase(account.label) + " sessions",
                        tildify(account.sessionsDir)});
    return rows;
}

// Only an absent version reads "dev"; an empty one is returned as it is.
std::string aboutVersion(const std::optional<std::string>& shortVersion) {
    return shortVersion.value_or("dev");
}

} // namespace ambervale::app::settings
