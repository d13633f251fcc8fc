#pragma once
// Renaming that never replaces what is already at the target.

#include <filesystem>

namespace ambervale {

// Renames `from` to `to` unless something (a file, a folder, a link) is at `to`. Returns 0, or an
// errno value; EEXIST means `to` is taken. Atomic (renameat2 with RENAME_NOREPLACE); on a file
// system without that flag, a file is linked and then unlinked (the link fails on a taken name) and
// a folder is renamed after a look at the target.
int renameNoReplace(const std::filesystem::path& from, const std::filesystem::path& to);

} // namespace ambervale
