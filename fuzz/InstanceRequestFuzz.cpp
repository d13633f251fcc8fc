// A request line on the instance socket, as the running copy reads it from another start: what it
// takes it writes back as the same request, in one line within the limit.

#include "FuzzSupport.h"
#include "app/shell/SingleInstance.h"

using namespace ambervale;
using ambervale::app::InstanceRequest;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto request = InstanceRequest::parse(fuzz::bytes(data, size));
    if (!request)
        return 0;
    fuzz::require(request->urls.size() <= InstanceRequest::maxURLs);
    fuzz::require(request->kind != InstanceRequest::Kind::show || InstanceRequest::validShowID(request->show));
    const std::string line = request->encode();
    fuzz::require(!line.empty() && line.find('\n') == line.size() - 1);
    const auto again = InstanceRequest::parse(std::string_view(line).substr(0, line.size() - 1));
    fuzz::require(again.ok() && *again == *request);
    return 0;
}
