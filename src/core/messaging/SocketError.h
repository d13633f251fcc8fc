#pragma once
// The failure of every socket operation: a sentence naming the failed step, the socket path where one
// applies, then ": " and the system's text ("connect /tmp/cc-socks/42.sock: Connection refused").

#include "core/common/Result.h"

#include <string>
#include <string_view>

namespace ambervale::messaging {

struct SocketError {
    std::string description;

    // "<step>: <system text>" or "<step> <path>: <system text>" for an errno value.
    static SocketError system(std::string_view step, int errnum, std::string_view path = {});

    // As the program's Error, with code "socket".
    Error error() const { return Error(description, "socket"); }
    operator Error() const { return error(); }
};

} // namespace ambervale::messaging
