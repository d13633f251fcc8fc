// An application bundle's Info.plist, in the XML or the binary form, as any bundle may hold it.

#include "FuzzSupport.h"
#include "platform/InfoPlist.h"

using namespace ambervale;
using namespace ambervale::platform;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto plist = InfoPlist::parse(fuzz::bytes(data, size), "fuzz input");
    if (!plist)
        return 0;
    (void)plist->string("CFBundleIdentifier");
    (void)plist->string("CFBundleShortVersionString");
    plist->setString("CFBundleName", "Claude work");
    plist->remove("CFBundleIconFile");
    // What we would write back is a property list again.
    const std::string written = plist->serialized();
    if (!written.empty())
        fuzz::require(InfoPlist::parse(written, "written").ok());
    return 0;
}
