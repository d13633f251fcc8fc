#pragma once
// The sending end of the peer sockets: one connection per call, lines written, nothing read back.

#include "core/common/Result.h"

#include <chrono>
#include <string>
#include <vector>

namespace ambervale::messaging::UnixSocketClient {

// Opens one connection to `path`, writes every element of `lines` followed by one line feed, and hangs
// up. Connecting and each write wait at most `timeoutSeconds` (a receiver that stops reading makes the
// call fail once its buffer is full). Lines after a failed one are not sent. Fails with a SocketError
// sentence: "connect <path>: …", "write <path>: …", "socket: …" or the path-length text. Never raises
// SIGPIPE.
Result<void> send(const std::vector<std::string>& lines, const std::string& path, int timeoutSeconds);

// `send` without waiting at all: a listener whose backlog is full, or a receiver whose buffer cannot
// take the lines now, fails at once ("connect <path>: …" or "write <path>: …" with the system's
// "Resource temporarily unavailable"). For a receiver that just let a send time out.
Result<void> sendWithoutWaiting(const std::vector<std::string>& lines, const std::string& path);

// Whether a connection to `path` can be opened now. Never blocks beyond `limit`: a listener whose
// backlog is full answers false at once instead of making the caller wait for it.
bool probe(const std::string& path, std::chrono::milliseconds limit = std::chrono::milliseconds(500));

} // namespace ambervale::messaging::UnixSocketClient
