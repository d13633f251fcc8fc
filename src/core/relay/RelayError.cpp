/*
 * Puts an HTTP failure's status into its message text and reads it back from there, so the writer
 * and the reader share one prefix and must change together.
 */
#include "core/relay/RelayError.h"

#include <charconv>

namespace ambervale::relay {
namespace {
constexpr std::string_view httpPrefix = "The relay answered ";
}

Error RelayError::http(int status, std::string_view text) {
    std::string message(httpPrefix);
    message += std::to_string(status);
    message += ": ";
    message += text;
    return Error(std::move(message), httpCode);
}

std::optional<int> RelayError::httpStatus(const Error& error) {
    if (error.code != httpCode || !error.message.starts_with(httpPrefix))
        return std::nullopt;
    std::string_view rest = std::string_view(error.message).substr(httpPrefix.size());
    int status = 0;
    // "404: gone" gives 404; digits with no colon straight after them count as no status.
    auto [end, ec] = std::from_chars(rest.data(), rest.data() + rest.size(), status);
    if (ec != std::errc() || end == rest.data() || end == rest.data() + rest.size() || *end != ':')
        return std::nullopt;
    return status;
}

} // namespace ambervale::relay
