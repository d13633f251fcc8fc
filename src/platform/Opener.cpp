/*
 * Works out what an `open` command line asks for without starting anything. The argument list
 * becomes an OpenRequest in one pass from left to right, or an Error at the first word that does
 * not fit. The target is stored as typed; whether it is a link is a separate question, answered by
 * isURL from the text alone.
 */
#include "platform/Opener.h"

#include <cctype>

namespace ambervale::platform {

bool isURL(std::string_view target) {
    // Mail links have no "//": "mailto:someone@example.com?subject=…".
    constexpr std::string_view mailto = "mailto:";
    // Strictly longer, so a bare "mailto:" with no address is not taken for a link.
    if (target.size() > mailto.size()) {
        bool mail = true;
        for (size_t i = 0; i < mailto.size() && mail; ++i)
            mail = std::tolower(static_cast<unsigned char>(target[i])) == mailto[i];
        if (mail)
            return true;
    }
    const std::size_t colon = target.find("://");
    // An empty target stops at npos, before target[0] is read.
    if (colon == std::string_view::npos || colon == 0 || !std::isalpha(static_cast<unsigned char>(target[0])))
        return false;
    for (char c : target.substr(0, colon)) {
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '-' && c != '.')
            return false;
    }
    return true;
}

Result<OpenRequest> parseOpenArguments(const std::vector<std::string>& arguments) {
    OpenRequest request;
    for (size_t i = 0; i < arguments.size(); ++i) {
        const std::string& a = arguments[i];
        if (a == "--args") {
            // Everything after "--args" is copied unparsed, so a "-n" there reaches the
            // application instead of setting newInstance.
            request.arguments.assign(arguments.begin() + static_cast<long>(i) + 1, arguments.end());
            break;
        }
        if (a == "-n") {
            request.newInstance = true;
        } else if (a == "-a" || a == "--env") {
            if (i + 1 >= arguments.size())
                return Error("open: " + a + " needs a value.");
            // The next word is the value whatever it looks like: "-a -n" names an application
            // "-n".
            const std::string& value = arguments[++i];
            if (a == "-a") {
                request.application = value;
                continue;
            }
            // Splits at the first "=": "A=b=c" sets A to "b=c" and "A=" sets it to nothing, while
            // "=b" is refused.
            auto eq = value.find('=');
            if (eq == std::string::npos || eq == 0)
                return Error("open: --env takes NAME=VALUE, not " + value + ".");
            request.environment[value.substr(0, eq)] = value.substr(eq + 1);
        } else if (!a.empty() && a[0] == '-') {
            return Error("open: unknown option " + a + ".");
        } else if (request.target) {
            return Error("open: only one file can be opened at a time.");
        } else {
            request.target = a;
        }
    }
    if (!request.target && !request.application)
        return Error("open: nothing to open.");
    return request;
}

} // namespace ambervale::platform
