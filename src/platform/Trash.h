#pragma once
// The user's Trash: files and folders handed to it can be put back later. Nothing handed to the
// Trash is ever deleted by it: when an item cannot be moved there, the move fails and the item stays
// where it was. The Linux implementation follows the freedesktop.org Trash layout
// (platform/linux/FreedesktopTrash.h).

#include "core/common/Result.h"

#include <filesystem>

namespace ambervale::platform {

struct TrashedItem {
    std::filesystem::path originalPath; // where the item was
    std::filesystem::path trashedPath;  // where it lies now, inside the Trash
};

class Trash {
public:
    virtual ~Trash() = default;

    // Moves the item itself into the Trash (a symbolic link is moved, never what it points to). The
    // name it gets there is made unique, so trashing a second item of the same name keeps the first.
    virtual Result<TrashedItem> moveToTrash(const std::filesystem::path& item) = 0;

    // Undoes one moveToTrash: the item goes back where it was (never over something that took its
    // place) and the Trash forgets it. For an operation that stops half-way and must leave things
    // as they were.
    virtual Result<void> putBack(const TrashedItem& item) = 0;
};

} // namespace ambervale::platform
