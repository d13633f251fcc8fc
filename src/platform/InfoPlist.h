#pragma once
// An application bundle's information file (Contents/Info.plist), read and written through
// libplist. Both the XML and the binary form are read; a file is written back in the form it was
// read in, so another program's bundle keeps its format.

#include "core/common/Result.h"

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace ambervale::platform {

class InfoPlist {
public:
    // An empty dictionary, written as XML.
    InfoPlist();
    ~InfoPlist();
    InfoPlist(InfoPlist&&) noexcept;
    InfoPlist& operator=(InfoPlist&&) noexcept;
    InfoPlist(const InfoPlist&) = delete;
    InfoPlist& operator=(const InfoPlist&) = delete;

    // Fails when the file cannot be read or its top level is not a dictionary.
    static Result<InfoPlist> load(const std::filesystem::path& file);
    // The same from the file's bytes; `name` names the file in the errors.
    static Result<InfoPlist> parse(std::string_view bytes, std::string_view name);

    // The string under a top-level key; absent when the key is missing or holds another type.
    std::optional<std::string> string(std::string_view key) const;
    void setString(std::string_view key, std::string_view value);
    // Removing a missing key is not an error.
    void remove(std::string_view key);
    bool isBinary() const { return binary_; }

    // Written atomically, in the form it was read in (XML for a new one).
    Result<void> save(const std::filesystem::path& file) const;
    // The bytes save() writes; empty when the property list could not be written out in a form that
    // reads back.
    std::string serialized() const;

private:
    struct Node;
    std::unique_ptr<Node> root_;
    bool binary_ = false;
};

// "<bundle>/Contents/Info.plist"
std::filesystem::path infoPlistPath(const std::filesystem::path& bundle);
// The application bundle that holds `executable` as ".../<X>.app/Contents/MacOS/<name>", or nothing.
std::optional<std::filesystem::path> bundleContaining(const std::filesystem::path& executable);
// The string under `key` in a bundle's information file, or nothing.
std::optional<std::string> bundleString(const std::filesystem::path& bundle, std::string_view key);
// The executable a bundle starts ("Contents/MacOS/<CFBundleExecutable>"), or an error when it has none.
Result<std::string> bundleExecutable(const std::string& bundle);

} // namespace ambervale::platform
