#pragma once
// Launch at login: whether the application starts when the user logs in. Linux implementation:
// an XDG autostart entry (platform/linux/XdgAutostart.h).

#include "core/common/Result.h"

namespace ambervale::platform {

class LoginItem {
public:
    virtual ~LoginItem() = default;

    // Read afresh on every call.
    virtual bool isEnabled() const = 0;
    // Registers (true) or unregisters (false) the application; the error is a sentence for the user.
    virtual Result<void> setEnabled(bool enabled) = 0;
};

} // namespace ambervale::platform
