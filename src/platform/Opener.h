#pragma once
// Opening applications, documents and Terminal scripts the way the `open` command does: the
// program started is detached from us (its own session, standard streams on /dev/null), so a
// child that lives on never holds our pipes or our terminal. The Linux implementation is
// platform/linux/LinuxOpener.h.

#include "core/common/Paths.h"
#include "core/common/Result.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ambervale::platform {

struct OpenRequest {
    std::optional<std::string> target;      // a bundle, a document, a ".command" script or a URL
    std::optional<std::string> application; // -a: a bundle path, or "Terminal"
    bool newInstance = false;               // -n: start even when the application already runs
    Environment environment;                // --env: added to the started program's environment
    std::vector<std::string> arguments;     // --args: handed to the application unchanged
    bool operator==(const OpenRequest&) const = default;
};

// Whether a target is a URL ("<scheme>://…", the scheme a letter then letters, digits, "+", "-" or
// ".", or a "mailto:" link), opened by the desktop's handler for its scheme rather than as a file.
bool isURL(std::string_view target);

// The command line of `open`: [-n] [-a <application>] [--env NAME=VALUE]… [target] [--args …].
Result<OpenRequest> parseOpenArguments(const std::vector<std::string>& arguments);

class Opener {
public:
    virtual ~Opener() = default;
    // Starts what the request names and returns once it is started (not when it ends). A failure to
    // open a URL never repeats the URL (a mail link may carry a secret); a file that is not there
    // fails with the code "missing".
    virtual Result<void> open(const OpenRequest& request) = 0;
};

} // namespace ambervale::platform
