#pragma once
// The freedesktop.org Trash. An item on the volume of the user's home trash ($XDG_DATA_HOME/Trash)
// goes there; an item on another volume goes to that volume's own trash, so it is renamed, never
// copied: "<top>/.Trash/<uid>" when the administrator made a sticky "<top>/.Trash", otherwise
// "<top>/.Trash-<uid>". Each trash folder holds "files/<name>" (the item) and
// "info/<name>.trashinfo" (its original path and deletion date), which file managers read to put
// the item back.

#include "core/common/Paths.h"
#include "core/common/Result.h"
#include "core/common/Time.h"
#include "platform/Trash.h"

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>

namespace ambervale::platform {

// One "<name>.trashinfo" file: the one definition of its format.
struct TrashInfo {
    // The original location: absolute in the home trash, relative to the volume's top folder in a
    // volume's trash. Stored percent-encoded; held here decoded.
    std::string path;
    std::string deletionDate; // "YYYY-MM-DDThh:mm:ss", local time

    std::string format() const;
    // Nothing when the text has no "[Trash Info]" group with a Path key.
    static std::optional<TrashInfo> parse(std::string_view text);
};

// Percent-encoding of a path for the Path key: every byte but unreserved characters and "/".
std::string encodeTrashPath(std::string_view path);
std::string decodeTrashPath(std::string_view text);

// The file system an existing path lies on and the top folder (mount point) of that file system.
struct TrashVolume {
    dev_t device = 0;
    std::filesystem::path topDirectory;
};

class FreedesktopTrash final : public Trash {
public:
    struct Options {
        std::filesystem::path homeTrash; // "<data home>/Trash"
        uid_t uid = 0;
        const Clock* clock = nullptr; // for the deletion date; the system clock when null
        // Which volume an existing path lies on (lstat, so a link counts where it lies); tests
        // stand in another volume. The real look-up when empty.
        std::function<Result<TrashVolume>(const std::filesystem::path&)> volumeOf;
    };

    // The current user's trash under the Paths table's data folder.
    FreedesktopTrash();
    explicit FreedesktopTrash(Options options);

    Result<TrashedItem> moveToTrash(const std::filesystem::path& item) override;
    Result<void> putBack(const TrashedItem& item) override;

    // "<data home>/Trash".
    static std::filesystem::path homeTrashFolder(const Paths& table);
    // The real volume look-up: the device of the path and the highest ancestor on the same device.
    static Result<TrashVolume> realVolumeOf(const std::filesystem::path& existingPath);
    // The ".trashinfo" file that belongs to an item in a trash's "files" folder.
    static std::filesystem::path infoFileFor(const std::filesystem::path& trashedPath);

private:
    struct Target {
        std::filesystem::path folder; // the trash folder that holds files/ and info/
        std::filesystem::path top;    // what a relative Path is relative to; empty for absolute paths
    };
    Result<Target> targetFor(const std::filesystem::path& item, const TrashVolume& volume) const;
    Result<std::filesystem::path> volumeTrash(const TrashVolume& volume) const;
    Result<TrashVolume> volumeOf(const std::filesystem::path& path) const;

    Options options_;
};

} // namespace ambervale::platform
