/*
 * Makes an app bundle known by writing a launcher file for it, and takes it back by searching the
 * folder for the line that records the bundle's path. registerApp needs an executable, clears
 * earlier entries through unregisterApp, stores the icon and writes the entry last. The object
 * holds just the folder path, so the files on disk are the whole state. The free functions quote a
 * program path for an Exec line and read such a line back, undoing the two escaping layers in
 * reverse order.
 */
#include "platform/linux/DesktopEntries.h"

#include "core/common/FileIO.h"
#include "core/common/Paths.h"
#include "core/common/Text.h"
#include "platform/IconImage.h"
#include "platform/InfoPlist.h"
#include "platform/linux/LinuxOpener.h"

#include <system_error>

namespace fs = std::filesystem;

namespace ambervale::platform {

namespace {

constexpr std::string_view bundleKey = "X-Veltrane-Bundle";

// A slash becomes an underscore, so the result stays a single file name. It works byte by byte:
// "a/é" in UTF-8 gives "a___". Different inputs can therefore share one result.
std::string fileSafe(const std::string& text) {
    std::string out;
    for (char c : text) {
        bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '-' ||
                  c == '_';
        out += ok ? c : '_';
    }
    return out;
}

// The first image of the bundle's custom icon, else of the first .icns in its resources.
std::optional<std::string> iconPNG(const fs::path& bundle) {
    std::vector<fs::path> candidates{customIconFile(bundle)};
    if (auto own = firstIconResource(bundle))
        candidates.push_back(*own);
    // A candidate that cannot be read, does not parse or holds no images is passed over, so the
    // resource icon can still be used.
    for (const auto& file : candidates) {
        auto bytes = readFile(file);
        if (!bytes)
            continue;
        auto icon = readICNS(*bytes);
        if (icon && !icon->representations.empty())
            return encodePNG(icon->representations.back().bitmap);
    }
    return std::nullopt;
}

} // namespace

std::string desktopEntryString(const std::string& value) {
    std::string out;
    out.reserve(value.size());
    for (char c : value) {
        const char* escape = c == '\\' ? "\\\\" : c == '\n' ? "\\n" : c == '\r' ? "\\r" : c == '\t' ? "\\t" : nullptr;
        if (escape)
            out += escape;
        else
            out += c;
    }
    return out;
}

std::string desktopEntryText(const std::vector<DesktopEntryKey>& keys) {
    std::string text = "[Desktop Entry]\n";
    for (const auto& [key, value] : keys) {
        text += key;
        text += '=';
        // Backslashes pass unchanged because the values arrive already escaped; doubling them
        // again would alter a path.
        for (char c : value)
            text += c == '\n' ? std::string("\\n") : c == '\r' ? std::string("\\r") : std::string(1, c);
        text += '\n';
    }
    return text;
}

std::string desktopExecArgument(const std::string& argument) {
    std::string quoted;
    // An empty argument has no character that asks for quotes, yet without them it would vanish
    // from the line.
    bool needsQuotes = argument.empty();
    for (char c : argument) {
        if (std::string_view(" \t\n\"'\\><~|&;$*?#()`").find(c) != std::string_view::npos)
            needsQuotes = true;
        if (c == '%')
            quoted += "%%";
        else if (c == '"' || c == '`' || c == '$' || c == '\\')
            quoted += std::string("\\") + c;
        else
            quoted += c;
    }
    if (needsQuotes)
        quoted = "\"" + quoted + "\"";
    // This doubles the backslashes added above: a$b is first quoted as "a\$b", then stored as
    // "a\\$b", which desktopExecArguments turns back into a$b.
    return desktopEntryString(quoted);
}

Result<std::vector<std::string>> desktopExecArguments(std::string_view exec) {
    // The string escapes of the entry format first (a doubled backslash is one, which the quoting
    // rules below may then read as an escape of their own).
    std::string text;
    for (std::size_t i = 0; i < exec.size(); ++i) {
        if (exec[i] != '\\' || i + 1 == exec.size()) {
            text += exec[i];
            continue;
        }
        switch (exec[++i]) {
        case 's':
            text += ' ';
            break;
        case 'n':
            text += '\n';
            break;
        case 't':
            text += '\t';
            break;
        case 'r':
            text += '\r';
            break;
        case '\\':
            text += '\\';
            break;
        default:
            // An unknown escape keeps its backslash, so \$ reaches the quoting pass intact and is
            // read there, inside double quotes, as a dollar sign.
            text += '\\';
            text += exec[i];
        }
    }

    std::vector<std::string> arguments;
    std::string current;
    bool inArgument = false;
    bool fieldCodeOnly = false; // the argument so far is a lone field code, which expands to nothing here
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == ' ' || c == '\t' || c == '\n') {
            // The test is on inArgument and not on the text, so a quoted empty argument is kept
            // while repeated blanks add nothing.
            if (inArgument && !fieldCodeOnly)
                arguments.push_back(current);
            current.clear();
            inArgument = fieldCodeOnly = false;
            continue;
        }
        if (c == '"') {
            inArgument = true;
            fieldCodeOnly = false;
            bool closed = false;
            for (++i; i < text.size(); ++i) {
                if (text[i] == '"') {
                    closed = true;
                    break;
                }
                if (text[i] == '\\' && i + 1 < text.size() &&
                    std::string_view("\"`$\\").find(text[i + 1]) != std::string_view::npos)
                    ++i;
                else if (text[i] == '%' && i + 1 < text.size() && text[i + 1] == '%')
                    ++i; // a literal percent sign, as outside quotes
                current += text[i];
            }
            if (!closed)
                return Error("The Exec line has an unclosed quote.");
            // The loop's own increment steps past the closing quote. Text touching the quotes
            // joins the same argument: a"b c"d yields ab cd.
            continue;
        }
        if (std::string_view("\\'><~|&;$*?#()`").find(c) != std::string_view::npos)
            return Error(std::string("The Exec line has a reserved character outside quotes: ") + c);
        if (c == '%' && i + 1 < text.size()) {
            const char code = text[++i];
            if (code == '%') {
                current += '%';
                inArgument = true;
                fieldCodeOnly = false;
            } else if (!inArgument) {
                // A code that starts a word marks it as droppable: %u alone yields no argument,
                // while %uabc yields abc because the next plain character clears the mark. Within
                // a word, as in a%u, the code just disappears.
                inArgument = fieldCodeOnly = true;
            }
            continue;
        }
        current += c;
        inArgument = true;
        fieldCodeOnly = false;
    }
    if (inArgument && !fieldCodeOnly)
        arguments.push_back(current);
    return arguments;
}

std::optional<std::string> desktopExecProgram(std::string_view exec) {
    auto arguments = desktopExecArguments(exec);
    if (!arguments)
        return std::nullopt;
    std::size_t first = 0;
    // Past env, both assignments and words starting with a dash are skipped: env LANG=C -i app
    // gives app.
    if (!arguments->empty() && ((*arguments)[0] == "env" || endsWith((*arguments)[0], "/env"))) {
        first = 1;
        while (first < arguments->size() &&
               ((*arguments)[first].find('=') != std::string::npos || startsWith((*arguments)[first], "-")))
            ++first;
    }
    if (first >= arguments->size() || (*arguments)[first].empty())
        return std::nullopt;
    return (*arguments)[first];
}

DesktopEntries::DesktopEntries(fs::path applicationsFolder) : folder_(std::move(applicationsFolder)) {}

fs::path DesktopEntries::defaultFolder() {
    return paths().dataHome / "applications";
}

// The name follows the bundle's current identifier, so it can change when the bundle does. That is
// why unregisterApp searches by the recorded path instead of calling this.
fs::path DesktopEntries::entryPath(const fs::path& bundle) const {
    std::string id = bundleString(bundle, "CFBundleIdentifier").value_or(bundle.stem().string());
    return folder_ / ("veltrane-" + fileSafe(id) + ".desktop");
}

Result<void> DesktopEntries::registerApp(const fs::path& bundle) {
    auto executable = bundleExecutable(bundle.string());
    if (!executable)
        return executable.error();
    // Comes after the executable check, so a bundle without one keeps the entry it had. It clears
    // entries under a former identifier, which the write below would not replace.
    if (auto removed = unregisterApp(bundle); !removed)
        return removed;
    if (auto made = createDirectories(folder_ / "icons", 0755); !made)
        return made.error();

    const fs::path entry = entryPath(bundle);
    std::vector<DesktopEntryKey> keys{
        {"Type", "Application"},
        {"Name", desktopEntryString(bundleString(bundle, "CFBundleName").value_or(bundle.stem().string()))},
        {"Exec", desktopExecArgument(*executable)},
        {"Terminal", "false"},
    };
    if (auto png = iconPNG(bundle)) {
        fs::path icon = folder_ / "icons" / (entry.stem().string() + ".png");
        // A failed icon write is not fatal: the Icon key is left out and registration goes on.
        if (writeFileAtomic(icon, *png, {.forceMode = 0644}))
            keys.push_back({"Icon", desktopEntryString(icon.string())});
    }
    keys.push_back({bundleKey, desktopEntryString(bundle.string())});
    return writeFileAtomic(entry, desktopEntryText(keys), {.forceMode = 0644});
}

Result<void> DesktopEntries::unregisterApp(const fs::path& bundle) {
    std::error_code ec;
    if (!fs::is_directory(folder_, ec))
        return success();
    // Must match the line registerApp writes, escaping included, because whole lines are compared;
    // a path that merely begins the same does not match.
    const std::string wanted = std::string(bundleKey) + "=" + desktopEntryString(bundle.string());
    for (const auto& entry : fs::directory_iterator(folder_, ec)) {
        const fs::path file = entry.path();
        if (!startsWith(file.filename().string(), "veltrane-") || file.extension() != ".desktop")
            continue;
        auto text = readFile(file);
        if (!text)
            continue;
        bool ours = false;
        for (const auto& line : splitLines(*text))
            ours = ours || line == wanted;
        if (!ours)
            continue;
        std::error_code removeError;
        fs::remove(folder_ / "icons" / (file.stem().string() + ".png"), removeError);
        // fs::remove returns false without an error when the file is already gone, which counts as
        // done. The call also resets removeError, so a failure to delete the icon is ignored.
        if (!fs::remove(file, removeError) && removeError)
            return systemError("Could not remove", file, removeError.value());
    }
    return success();
}

} // namespace ambervale::platform
