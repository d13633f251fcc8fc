/*
 * Reads, changes and writes property lists whose root is a dictionary, using libplist, and answers
 * questions about application bundles from them. Loading goes through parse, which also notes
 * whether the bytes were binary, so that saving keeps the same format. Saving serializes to memory
 * first and parses the result again before the file is touched. The bundle functions work on paths
 * and load the information file afresh on each lookup.
 */
#include "platform/InfoPlist.h"

#include "core/common/FileIO.h"
#include "core/common/Process.h"

#include <plist/plist.h>

namespace ambervale::platform {

// Owns the whole libplist tree. Items looked up inside it belong to it and must not be freed on
// their own; copying is off because two owners would free the same tree twice.
struct InfoPlist::Node {
    plist_t value = nullptr;
    explicit Node(plist_t v) : value(v) {}
    ~Node() {
        if (value)
            plist_free(value);
    }
    Node(const Node&) = delete;
    Node& operator=(const Node&) = delete;
};

InfoPlist::InfoPlist() : root_(std::make_unique<Node>(plist_new_dict())) {}
// Defined here, where Node is complete, because unique_ptr needs the full type to delete it.
InfoPlist::~InfoPlist() = default;
// The moved-from object is left with a null root_, which the other methods dereference; assign to
// it before using it again.
InfoPlist::InfoPlist(InfoPlist&&) noexcept = default;
InfoPlist& InfoPlist::operator=(InfoPlist&&) noexcept = default;

Result<InfoPlist> InfoPlist::load(const std::filesystem::path& file) {
    auto bytes = readFile(file);
    if (!bytes)
        return bytes.error();
    return parse(*bytes, file.string());
}

Result<InfoPlist> InfoPlist::parse(std::string_view bytes, std::string_view name) {
    const std::string what = "The information file " + std::string(name);
    // Checked before the casts below, so the size fits in 32 bits.
    if (bytes.size() > 64u * 1024 * 1024)
        return Error(what + " is too large.");
    plist_t parsed = nullptr;
    plist_from_memory(bytes.data(), static_cast<uint32_t>(bytes.size()), &parsed);
    if (!parsed)
        return Error(what + " is not a property list.");
    if (plist_get_node_type(parsed) != PLIST_DICT) {
        // No Node owns the tree yet, so this path has to free it by hand.
        plist_free(parsed);
        return Error(what + " does not hold a dictionary.");
    }
    InfoPlist out;
    out.root_ = std::make_unique<Node>(parsed);
    out.binary_ = plist_is_binary(bytes.data(), static_cast<uint32_t>(bytes.size())) != 0;
    return out;
}

std::optional<std::string> InfoPlist::string(std::string_view key) const {
    plist_t item = plist_dict_get_item(root_->value, std::string(key).c_str());
    // A value of another type, such as a number or a boolean, counts as absent and is not
    // converted.
    if (!item || plist_get_node_type(item) != PLIST_STRING)
        return std::nullopt;
    uint64_t length = 0;
    const char* text = plist_get_string_ptr(item, &length);
    if (!text)
        return std::nullopt;
    // The text belongs to the tree, so it is copied out, by length rather than up to a zero byte.
    return std::string(text, static_cast<size_t>(length));
}

void InfoPlist::setString(std::string_view key, std::string_view value) {
    // The dictionary takes ownership of the new node and replaces an earlier value under the key.
    // The value passes as a C string, so it ends at its first zero byte.
    plist_dict_set_item(root_->value, std::string(key).c_str(), plist_new_string(std::string(value).c_str()));
}

void InfoPlist::remove(std::string_view key) {
    std::string k(key);
    if (plist_dict_get_item(root_->value, k.c_str()))
        plist_dict_remove_item(root_->value, k.c_str());
}

std::string InfoPlist::serialized() const {
    char* data = nullptr;
    uint32_t length = 0;
    std::string bytes;
    if (binary_) {
        plist_to_bin(root_->value, &data, &length);
        if (data)
            bytes.assign(data, length);
        plist_to_bin_free(data);
    } else {
        plist_to_xml(root_->value, &data, &length);
        if (data)
            bytes.assign(data, length);
        plist_to_xml_free(data);
    }
    // libplist can write a list it read that it cannot read back (a binary string that is not what
    // its type says); such bytes would leave the bundle without an information file.
    if (!bytes.empty() && !parse(bytes, "").ok())
        return {};
    return bytes;
}

Result<void> InfoPlist::save(const std::filesystem::path& file) const {
    const std::string bytes = serialized();
    // Empty bytes are how serialized reports failure; stopping here leaves the existing file as it
    // was.
    if (bytes.empty())
        return Error("Could not write the information file " + file.string() + ".");
    return writeFileAtomic(file, bytes, {.newFileMode = 0644});
}

std::optional<std::filesystem::path> bundleContaining(const std::filesystem::path& executable) {
    const std::filesystem::path macos = executable.parent_path();
    const std::filesystem::path contents = macos.parent_path();
    const std::filesystem::path bundle = contents.parent_path();
    // Compares names only and does not look at the disk: "/apps/Foo.app/Contents/MacOS/foo" gives
    // "/apps/Foo.app".
    if (macos.filename() != "MacOS" || contents.filename() != "Contents" || bundle.extension() != ".app")
        return std::nullopt;
    return bundle;
}

std::filesystem::path infoPlistPath(const std::filesystem::path& bundle) {
    return bundle / "Contents" / "Info.plist";
}

std::optional<std::string> bundleString(const std::filesystem::path& bundle, std::string_view key) {
    auto plist = InfoPlist::load(infoPlistPath(bundle));
    // An unreadable file and a missing key look the same to the caller: no value.
    if (!plist)
        return std::nullopt;
    return plist->string(key);
}

Result<std::string> bundleExecutable(const std::string& bundle) {
    // Without a usable entry the bundle's own name stands in, "Foo" for "/apps/Foo.app". An entry
    // that is present but empty is not replaced, and is refused below.
    std::string name =
        bundleString(bundle, "CFBundleExecutable").value_or(std::filesystem::path(bundle).stem().string());
    // The name must be a single path component; a slash or ".." could lead out of the MacOS
    // folder, and an absolute name would replace the whole path when joined.
    if (name.empty() || name.find('/') != std::string::npos || name == "." || name == "..")
        return Error(bundle + " names no executable.");
    std::filesystem::path exe = std::filesystem::path(bundle) / "Contents" / "MacOS" / name;
    if (!isExecutableFile(exe))
        return Error(bundle + " has no executable at " + exe.string() + ".");
    return exe.string();
}

} // namespace ambervale::platform
