/*
 * Joins step, optional path and the strerror text into one description; an empty path adds no
 * extra space before the colon.
 */
#include "core/messaging/SocketError.h"

#include <cstring>

namespace ambervale::messaging {

SocketError SocketError::system(std::string_view step, int errnum, std::string_view path) {
    std::string text(step);
    if (!path.empty()) {
        text += ' ';
        text += path;
    }
    text += ": ";
    text += std::strerror(errnum);
    return {std::move(text)};
}

} // namespace ambervale::messaging
