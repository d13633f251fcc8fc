/*
 * Refuses a path that is too long, empty or holds a zero byte, then copies it into a Unix socket
 * address.
 */
#include "core/messaging/UnixSocketAddress.h"

#include "core/messaging/SocketError.h"

#include <cstring>
#include <string>

namespace ambervale::messaging {

Result<UnixSocketAddress> UnixSocketAddress::make(std::string_view path) {
    if (path.size() > maxPathBytes)
        return SocketError{"socket path too long (" + std::to_string(path.size()) + " bytes, max " +
                           std::to_string(maxPathBytes) + "): " + std::string(path)}
            .error();
    if (path.empty())
        return SocketError{"socket path is empty"}.error();
    if (path.find('\0') != std::string_view::npos)
        return SocketError{"socket path holds a zero byte: " + std::string(path.data())}.error();
    UnixSocketAddress result;
    result.address.sun_family = AF_UNIX;
    // No terminator is copied: the address starts zeroed and at most 103 bytes are written, so a
    // zero follows the path.
    std::memcpy(result.address.sun_path, path.data(), path.size());
    return result;
}

} // namespace ambervale::messaging
