#include "core/profiles/ShellAliases.h"

#include "core/common/FileIO.h"
#include "core/common/Text.h"
#include "core/profiles/ProfileManager.h"
#include "core/profiles/ProfileRegistry.h"

#include <algorithm>
#include <filesystem>
#include <regex>
#include <unistd.h>

namespace fs = std::filesystem;

namespace ambervale::profiles::ShellAliases {

namespace {

constexpr std::string_view updatedPrefix = "# updated ";

std::string leftUnchanged(std::string message) {
    if (!message.empty() && message.back() != '.')
        message += '.';
    return message + " It was left unchanged.";
}

// The start-up file as text. `problem` is set when the file exists but must not be replaced,
// because what we read is not all of it (unreadable) or is not text we can keep byte for byte.
struct RcFile {
    bool exists = false;
    std::string text;
    std::string lineEnd = "\n"; // the file's own: "\r\n" when its first line ends so
    std::optional<Error> problem;
};

RcFile readRc(const std::string& path) {
    RcFile file;
    std::error_code ec;
    fs::file_status status = fs::status(path, ec); // follows a symbolic link to its target
    if (status.type() == fs::file_type::not_found)
        return file;
    file.exists = true;
    auto data = readFile(path);
    if (!data) {
        file.problem = Error(leftUnchanged(data.error().message));
        return file;
    }
    if (!isValidUTF8(*data)) {
        file.problem = Error(tildify(path) + " is not UTF-8 text, so it was left unchanged.");
        return file;
    }
    file.text = std::move(*data);
    if (size_t nl = file.text.find('\n'); nl != std::string::npos && nl > 0 && file.text[nl - 1] == '\r')
        file.lineEnd = "\r\n";
    return file;
}

struct Block {
    bool found = false;
    std::string before;
    std::string inside;
    std::string after;
};

// The block runs from a start marker to the first end marker after it. When a start marker stands
// alone earlier in the file (an interrupted hand edit), the block is taken to begin at the start
// marker nearest the end marker, so the text between the lone marker and the real block is never
// mistaken for the block's inside and dropped on the next rewrite.
Block findBlock(const std::string& text) {
    Block block;
    size_t first = text.find(start);
    if (first == std::string::npos)
        return block;
    size_t last = text.find(end, first + start.size());
    if (last == std::string::npos)
        return block;
    size_t begin = text.rfind(start, last - start.size());
    block.found = true;
    block.before = text.substr(0, begin);
    block.inside = text.substr(begin + start.size(), last - begin - start.size());
    block.after = text.substr(last + end.size());
    return block;
}

// The lines of the block's inside, each without its line end (LF or CR LF).
std::vector<std::string> pieces(const std::string& inside) {
    std::vector<std::string> out;
    size_t from = 0;
    for (;;) {
        size_t nl = inside.find('\n', from);
        std::string piece = inside.substr(from, nl == std::string::npos ? std::string::npos : nl - from);
        if (!piece.empty() && piece.back() == '\r')
            piece.pop_back();
        out.push_back(std::move(piece));
        if (nl == std::string::npos)
            return out;
        from = nl + 1;
    }
}

std::vector<ManagedLine> linesOf(const Block& block) {
    std::vector<ManagedLine> out;
    if (!block.found)
        return out;
    for (const auto& piece : pieces(block.inside))
        if (auto name = managedName(piece))
            out.push_back({*name, trimSpacesAndTabs(piece)});
    return out;
}

std::optional<std::string> stampOf(const Block& block) {
    if (!block.found)
        return std::nullopt;
    for (const auto& piece : pieces(block.inside)) {
        std::string trimmed = trimSpacesAndTabs(piece);
        if (!startsWith(trimmed, updatedPrefix))
            continue;
        // Kept as the value alone: a CR or other white space around it (a hand edit) would be
        // written back and read without it, so every rewrite would change the file again.
        std::string value = trimWhitespace(std::string_view(trimmed).substr(updatedPrefix.size()));
        if (value.empty())
            return std::nullopt;
        return value;
    }
    return std::nullopt;
}

std::string blockText(const std::vector<std::string>& lines, const std::optional<std::string>& stampValue) {
    std::string text(start);
    text += "\n# Managed by pellmoor. Edits inside this block may be overwritten.";
    text += "\n# Run `pellmoor list` to see what's configured.";
    if (stampValue)
        text += "\n" + std::string(updatedPrefix) + *stampValue;
    text += "\n";
    for (const auto& line : lines)
        text += "\n" + line;
    text += "\n\n";
    text += end;
    return text;
}

// A folder in double quotes, with every character the shell treats specially inside double quotes
// escaped; fish gives backticks no meaning, so they stay bare there.
std::string quote(std::string_view folder, bool fish) {
    std::string out = "\"";
    for (char c : folder) {
        if (c == '\\' || c == '"' || c == '$' || (!fish && c == '`'))
            out += '\\';
        out += c;
    }
    return out + "\"";
}

bool holdsLineBreak(std::string_view text) {
    return text.find_first_of(std::string_view("\n\r\0", 3)) != std::string_view::npos;
}

// The text the file gets for these lines, or none when it stays as it is.
Result<std::optional<std::string>> newText(const RcFile& file, const std::vector<std::string>& lines,
                                           const std::string& rcPath, const Clock& clock) {
    for (const auto& line : lines)
        if (holdsLineBreak(line))
            return Error("A shell command line for " + tildify(rcPath) +
                         " holds a line break, so the file was left unchanged.");
    const Block block = findBlock(file.text);
    const std::string& eol = file.lineEnd;

    std::string text;
    if (lines.empty()) {
        if (!block.found)
            return std::optional<std::string>();
        text = trimEnd(block.before) + eol + trimStart(block.after);
        text.erase(0, text.find_first_not_of("\r\n"));
    } else {
        std::optional<std::string> stampValue = formatISO8601(clock.now(), true);
        if (block.found) {
            std::vector<std::string> present;
            for (auto& managed : linesOf(block))
                present.push_back(std::move(managed.line));
            if (present == lines)
                stampValue = stampOf(block);
        }
        // The block's lines end in LF whatever the file uses: bash and zsh read a CR before the LF
        // as part of the command. Only the user's own last line before the block keeps its own end.
        const std::string newBlock = blockText(lines, stampValue);
        if (block.found) {
            const std::string before = trimEnd(block.before);
            text = before + (before.empty() ? "\n" : eol) + "\n" + newBlock + "\n\n" + trimStart(block.after);
        } else if (trimEnd(file.text).empty()) {
            text = newBlock + "\n";
        } else {
            text = trimEnd(file.text) + eol + "\n" + newBlock + "\n";
        }
    }
    if (file.exists && text == file.text)
        return std::optional<std::string>();
    return std::optional<std::string>(std::move(text));
}

// Where the new text may be written (the file, or the file a link leads to inside the home).
Result<void> checkTarget(const std::string& rcPath) {
    auto target = checkWriteTarget(rcPath, paths().home, ::geteuid());
    if (!target)
        return target.error();
    return success();
}

Result<FileLock> lockBlock() {
    if (auto made = createDirectories(ProfileRegistry::directory(), 0700); !made)
        return made.error();
    return FileLock::acquire(lockPath(), defaultLockTimeout);
}

// Under the lock: reads the file, and prepares it with these lines (none when nothing changes).
Result<std::optional<PreparedWrite>> prepareLines(const std::vector<std::string>& lines, const std::string& rcPath,
                                                  const Clock& clock) {
    RcFile file = readRc(rcPath);
    if (file.problem)
        return *file.problem;
    auto text = newText(file, lines, rcPath, clock);
    if (!text)
        return text.error();
    if (!*text)
        return std::optional<PreparedWrite>();
    if (auto ok = checkTarget(rcPath); !ok)
        return ok.error();
    auto folder = createDirectories(fs::path(rcPath).parent_path());
    if (!folder)
        return folder.error();
    // A start-up file kept in a dotfiles folder inside the home is written where its link leads.
    auto prepared = prepareFileAtomic(rcPath, **text, {.followLinks = true});
    if (!prepared)
        return prepared.error();
    return std::optional<PreparedWrite>(std::move(*prepared));
}

} // namespace

std::string detectShell(const Environment& environment) {
    auto it = environment.find("SHELL");
    std::string shell = it == environment.end() ? std::string() : it->second;
    if (endsWith(shell, "/zsh"))
        return "zsh";
    if (endsWith(shell, "/bash"))
        return "bash";
    if (endsWith(shell, "/fish"))
        return "fish";
    return "zsh";
}

std::string rcPath(std::string_view shell) {
    const Paths& p = paths();
    if (shell == "zsh")
        return (p.home / ".zshrc").string();
    if (shell == "bash")
        return (p.home / ".bashrc").string(); // what an interactive bash reads on this system
    if (shell == "fish")
        return (p.configHome / "fish" / "config.fish").string(); // fish reads $XDG_CONFIG_HOME
    return (p.home / ".profile").string();
}

bool isValidCommandName(std::string_view name) {
    auto wordCharacter = [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
    };
    if (name.empty() || !wordCharacter(name.front()))
        return false;
    return std::all_of(name.begin(), name.end(), [&](char c) { return wordCharacter(c) || c == '-' || c == '.'; });
}

Result<std::string> aliasLine(std::string_view shell, std::string_view aliasName, std::string_view configDir,
                              const std::optional<std::string>& ghConfigDir) {
    if (!isValidCommandName(aliasName))
        return Error("\"" + std::string(aliasName) +
                     "\" cannot be a shell command: use letters, digits, hyphens, underscores and dots only.");
    if (holdsLineBreak(configDir) || (ghConfigDir && holdsLineBreak(*ghConfigDir)))
        return Error("A folder whose name holds a line break cannot be written into the shell start-up file.");

    const bool fish = shell == "fish";
    std::string settings = "CLAUDE_CONFIG_DIR=" + quote(configDir, fish);
    if (ghConfigDir)
        settings += " GH_CONFIG_DIR=" + quote(*ghConfigDir, fish);
    if (fish)
        return "function " + std::string(aliasName) + "; " + settings + " claude $argv; end";
    return "alias " + std::string(aliasName) + "='" + replaceAll(settings + " claude", "'", "'\\''") + "'";
}

std::optional<std::string> managedName(std::string_view line) {
    static const std::regex aliasPattern(R"(^alias\s+([^\s=]+)=)");
    static const std::regex functionPattern(R"(^function\s+([^\s;]+)\s*;)");
    static const std::regex keyword(R"(^(alias|function)\s+)");

    const std::string trimmed = trimSpacesAndTabs(line);
    std::smatch match;
    if (!std::regex_search(trimmed, match, aliasPattern) && !std::regex_search(trimmed, match, functionPattern))
        return std::nullopt;
    std::string name = std::regex_replace(match.str(0), keyword, "", std::regex_constants::format_first_only);
    size_t first = name.find_first_not_of("=; ");
    if (first == std::string::npos)
        return std::string();
    size_t last = name.find_last_not_of("=; ");
    return name.substr(first, last - first + 1);
}

std::vector<ManagedLine> managedLines(const std::string& rcPath) {
    auto lines = readManagedLines(rcPath);
    return lines ? std::move(*lines) : std::vector<ManagedLine>{};
}

Result<std::vector<ManagedLine>> readManagedLines(const std::string& rcPath) {
    RcFile file = readRc(rcPath);
    if (file.problem)
        return *file.problem;
    return linesOf(findBlock(file.text));
}

std::optional<std::string> stamp(const std::string& rcPath) {
    RcFile file = readRc(rcPath);
    return file.problem ? std::nullopt : stampOf(findBlock(file.text));
}

std::string lockPath() {
    return (fs::path(ProfileRegistry::directory()) / "shell-block.lock").string();
}

Result<void> checkWritable(const std::string& rcPath) {
    RcFile file = readRc(rcPath);
    if (file.problem)
        return *file.problem;
    return checkTarget(rcPath);
}

Result<void> write(const std::vector<std::string>& lines, const std::string& rcPath, const Clock& clock) {
    auto lock = lockBlock();
    if (!lock)
        return lock.error();
    auto prepared = prepareLines(lines, rcPath, clock);
    if (!prepared)
        return prepared.error();
    return *prepared ? (*prepared)->commit() : success();
}

Result<void> PreparedBlock::commit() {
    Result<void> done = write_ ? write_->commit() : success();
    write_.reset();
    lock_.release();
    return done;
}

Result<PreparedBlock> prepareReplace(std::string_view aliasName, const std::optional<std::string>& line,
                                     const std::string& rcPath, const Clock& clock) {
    if (line && holdsLineBreak(*line))
        return Error("A shell command line for " + tildify(rcPath) +
                     " holds a line break, so the file was left unchanged.");
    auto lock = lockBlock();
    if (!lock)
        return lock.error();
    RcFile file = readRc(rcPath);
    if (file.problem)
        return *file.problem;
    std::vector<std::string> lines;
    for (auto& managed : linesOf(findBlock(file.text)))
        if (managed.name != aliasName)
            lines.push_back(std::move(managed.line));
    if (line)
        lines.push_back(*line);
    std::sort(lines.begin(), lines.end());
    auto write = prepareLines(lines, rcPath, clock);
    if (!write)
        return write.error();
    PreparedBlock prepared;
    prepared.lock_ = std::move(*lock);
    prepared.write_ = std::move(*write);
    return prepared;
}

Result<void> replace(std::string_view aliasName, const std::optional<std::string>& line, const std::string& rcPath,
                     const Clock& clock) {
    auto prepared = prepareReplace(aliasName, line, rcPath, clock);
    if (!prepared)
        return prepared.error();
    return prepared->commit();
}

Saved save(const std::string& rcPath) {
    Saved saved{rcPath, std::nullopt, {}};
    RcFile file = readRc(rcPath);
    if (file.exists && !file.problem)
        saved.text = file.text;
    for (auto& managed : linesOf(findBlock(file.text)))
        saved.lines.push_back(std::move(managed.line));
    return saved;
}

Result<void> restore(const Saved& saved, std::string_view aliasName, const Clock& clock) {
    std::optional<std::string> previous;
    std::vector<std::string> others;
    for (const auto& line : saved.lines) {
        if (managedName(line) == std::optional<std::string>(std::string(aliasName)))
            previous = line;
        else
            others.push_back(line);
    }
    {
        auto lock = lockBlock();
        if (!lock)
            return lock.error();
        RcFile file = readRc(saved.rcPath);
        if (file.problem)
            return *file.problem;
        std::vector<std::string> now;
        for (auto& managed : linesOf(findBlock(file.text)))
            if (managed.name != aliasName)
                now.push_back(std::move(managed.line));
        if (now == others) {
            if (!saved.text) {
                std::error_code ec;
                fs::remove(saved.rcPath, ec);
                return success();
            }
            if (file.exists && file.text == *saved.text)
                return success();
            if (auto ok = checkTarget(saved.rcPath); !ok)
                return ok;
            return writeFileAtomic(saved.rcPath, *saved.text, {.followLinks = true});
        }
    }
    return replace(aliasName, previous, saved.rcPath, clock);
}

Result<void> add(std::string_view aliasName, std::string_view configDir, const std::optional<std::string>& ghConfigDir,
                 std::string_view shell, const std::string& rcPath, const Clock& clock) {
    auto line = aliasLine(shell, aliasName, configDir, ghConfigDir);
    if (!line)
        return line.error();
    return replace(aliasName, *line, rcPath, clock);
}

Result<void> remove(std::string_view aliasName, const std::string& rcPath, const Clock& clock) {
    return replace(aliasName, std::nullopt, rcPath, clock);
}

} // namespace ambervale::profiles::ShellAliases
