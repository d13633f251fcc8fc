#pragma once
// The address of a Unix domain socket in the file system, shared by the listener and the client.

#include "core/common/Result.h"

#include <cstddef>
#include <string_view>
#include <sys/socket.h>
#include <sys/un.h>

namespace ambervale::messaging {

struct UnixSocketAddress {
    // The most path bytes an address holds: the 104-byte path field of the peers' platform, less its
    // terminating zero. Kept here although Linux allows 107, so that every address we use also works there.
    static constexpr std::size_t maxPathBytes = 103;

    sockaddr_un address{};

    // Fails with "socket path too long (<n> bytes, max 103): <path>". An empty path or one holding a zero
    // byte is refused as well: the kernel would take it as an abstract or a truncated address.
    static Result<UnixSocketAddress> make(std::string_view path);

    const sockaddr* get() const { return reinterpret_cast<const sockaddr*>(&address); }
    socklen_t size() const { return sizeof address; }
};

} // namespace ambervale::messaging
