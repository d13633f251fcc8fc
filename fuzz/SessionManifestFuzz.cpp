// What a session package from another computer says about itself: "manifest.json" and the project
// summary of an "infoReply", read as the program reads them, each written back and read again
// unchanged; and the peer's texts that name files here (the peer's slug, project folder names, path
// rewriting), which must stay within their alphabets and never grow a path out of nothing.

#include "FuzzSupport.h"
#include "core/common/Json.h"
#include "core/relay/SessionPackage.h"

using namespace ambervale;
namespace SP = ambervale::relay::SessionPackage;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text = fuzz::bytes(data, size);
    if (auto manifest = SP::Manifest::fromJson(text)) {
        auto again = SP::Manifest::fromJson(manifest->encoded());
        fuzz::require(again.ok() && *again == *manifest);
        (void)SP::destination(*manifest, "/home/bob");
    }
    if (auto json = parseOrderedJson(text)) {
        if (auto info = SP::ProjectInfo::fromJson(*json)) {
            auto again = SP::ProjectInfo::fromJson(info->json());
            fuzz::require(again.ok() && *again == *info);
        }
    }
    for (char c : SP::slug(text))
        fuzz::require(c != '/' && c != '.' && c != ' ' && c != '\0');
    for (char c : SP::encodeProjectFolder(text))
        fuzz::require(c == '-' || (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'));
    // A text without the sources comes back unchanged; "/" alone is never a source.
    fuzz::require(SP::rewritePaths(text, "/", "/x", "", "/y") == text);
    const auto half = text.size() / 2;
    (void)SP::rewritePaths(text, text.substr(0, half), "/to", text.substr(half), "/home");
    return 0;
}
