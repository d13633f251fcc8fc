/*
 * Derives the Accounts page's rows, selection, button state and removal texts from the list of
 * profiles and the current selection. The selection is kept as an id and turned into a profile by
 * selected, whose result, possibly null, is what removeButton expects. After a removal,
 * removalFeedback gives the messages and selectionAfterRemoval the next id.
 */
#include "app/viewmodels/AccountsContent.h"

#include "core/common/Paths.h"

#include <algorithm>

namespace ambervale::app::accountspage {

using profiles::ClaudeProfile;

std::string kindText(const ClaudeProfile& profile) {
    const auto type = profile.type();
    if (type == "both")
        return "Claude and Claude Code";
    if (type == "desktop")
        return "Claude";
    // Any type other than "both" and "desktop" ends up here.
    return "Claude Code";
}

std::vector<Row> rows(const std::vector<ClaudeProfile>& profiles) {
    std::vector<Row> out;
    out.reserve(profiles.size());
    for (const auto& profile : profiles)
        out.push_back(Row{.id = profile.id(), .name = profile.displayName(), .kind = kindText(profile)});
    return out;
}

const ClaudeProfile* selected(const std::vector<ClaudeProfile>& profiles, const std::optional<std::string>& selection) {
    if (!selection)
        return nullptr;
    auto found = std::find_if(profiles.begin(), profiles.end(),
                              [&](const ClaudeProfile& profile) { return profile.id() == *selection; });
    // The pointer refers to an element of the caller's vector, so it must not be used after that
    // vector is changed or destroyed.
    return found == profiles.end() ? nullptr : &*found;
}

std::optional<std::string> selectionOnShow(const std::optional<std::string>& selection,
                                           const std::optional<std::string>& selecting,
                                           const std::vector<ClaudeProfile>& profiles) {
    // The id is returned without checking that the list still holds it; selected then gives null
    // for an id that is gone.
    if (selection)
        return selection;
    if (selecting)
        return selecting;
    return selectionAfterRemoval(profiles);
}

std::optional<std::string> selectionAfterRemoval(const std::vector<ClaudeProfile>& profiles) {
    if (profiles.empty())
        return std::nullopt;
    return profiles.front().id();
}

RemoveButton removeButton(const ClaudeProfile* selected) {
    // The null test comes first, so nothing is read from a missing selection; the name then falls
    // back to "Remove account".
    return RemoveButton{.enabled = selected && !selected->isDefault,
                        .accessibleName = "Remove " + (selected ? selected->displayName() : std::string("account"))};
}

RemovalSheet removalSheet(const ClaudeProfile& profile) {
    RemovalSheet sheet{
        .title = "Remove " + profile.displayName() + " from Ambervale?",
        .body =
            "Its Dock icon and its Terminal command go. The Claude account itself is not touched, and its chats and "
            "settings stay on this Mac unless you tick them below; ticked folders go to the Trash.",
    };
    // A label is set only for a part the profile has, and the path is shown in it so the user sees
    // which folder would go.
    if (profile.desktop)
        sheet.trashDesktop = "Move Claude's data to the Trash (" + tildify(profile.desktop->dataDir) + ")";
    if (profile.code)
        sheet.trashCode = "Move Claude Code's folder to the Trash (" + tildify(profile.code->configDir) + ")";
    return sheet;
}

Feedback removalFeedback(const Result<std::vector<std::string>>& result, const std::vector<std::string>& notesBefore) {
    // Success replaces the earlier notes, even with an empty list. Failure hands notesBefore back,
    // so an error does not wipe them.
    if (result)
        return Feedback{.lastError = std::nullopt, .lastNotes = result.value()};
    return Feedback{.lastError = result.error().message, .lastNotes = notesBefore};
}

} // namespace ambervale::app::accountspage
