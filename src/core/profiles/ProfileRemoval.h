#pragma once
// Removing an account: refused while its Claude runs; then its launcher goes to the Trash, its
// private copy is deleted, its shell command and registry entry are taken out, the chosen data
// folders go to the Trash, and the other accounts' read-protection rules are brought up to date.
//
// It never stops half-way: the registry is locked for the whole removal, and what can be checked
// comes first (the account is not running, every path is its own, the start-up file and the
// registry can be written, there is room for the small files the steps write). The moves to the
// Trash come next and can be put back; the start-up file and the registry are then prepared beside
// themselves and switched together by rename. When anything fails before that switch, what was
// moved is put back: the account stays wholly there. Only after it are the private copy deleted,
// the desktop entry dropped and the read rules taken out, none of which can fail the removal.
//
// Nothing is trashed or deleted on the strength of a path read from the registry alone: every path
// the removal would move or delete must be the one derived from the account's name, and never the
// home folder, a folder of the default account or one that holds them. Otherwise the whole removal
// is refused before anything changes.

#include "core/common/Result.h"
#include "core/profiles/ClaudeProfile.h"
#include "platform/DesktopPlatform.h"
#include "platform/Trash.h"

#include <string>
#include <vector>

namespace ambervale::profiles::ProfileManager {

struct RemoveOptions {
    bool trashDesktopData = false; // also move the Claude desktop data folder to the Trash
    bool trashCodeConfig = false;  // also move the Claude Code folder (with its GitHub CLI folder) to the Trash
};

// Returns the notes of the steps in order; the default account gives none and nothing changes.
// Errors: inUse ("Claude <Name> is open. Quit it first."), a refused path (code "failed"), and the
// Trash's, the shell file's and the registry's own.
Result<std::vector<std::string>> remove(const ClaudeProfile& profile, const RemoveOptions& options,
                                        platform::Trash& trash, const platform::DesktopPlatform& platform);

} // namespace ambervale::profiles::ProfileManager
