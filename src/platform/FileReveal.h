#pragma once
// Showing a file or folder selected in the desktop's file manager. The Linux form asks the file
// manager over D-Bus (org.freedesktop.FileManager1, platform/qt/DBusFileReveal.h); a caller whose
// request no file manager takes opens the item's folder instead.

#include <functional>
#include <string>

namespace ambervale::platform {

class FileReveal {
public:
    virtual ~FileReveal() = default;

    // Asks for a window showing the item at `path` (absolute) selected and returns at once. `done`
    // runs later, on the calling thread, with whether a file manager took the request.
    virtual void reveal(const std::string& path, std::function<void(bool shown)> done) = 0;
};

} // namespace ambervale::platform
