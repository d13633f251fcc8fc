#pragma once
// The block of shell commands in the user's shell start-up file, one command per account that has a
// Claude Code side. `pellmoor` writes the same block in the same format; both programs change only
// what lies between the two marker lines and keep every other byte of the file.
//
// A file with CR LF line ends is read as such and its block written with CR LF. Every change of the
// block takes an exclusive lock (the registry folder's "shell-block.lock"), reads the file under it
// and replaces it atomically before it lets go, so two writers never lose each other's lines. The
// file is written only where it is, or through a link to a file of the user inside the home.

#include "core/common/FileIO.h"
#include "core/common/Paths.h"
#include "core/common/Result.h"
#include "core/common/Time.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ambervale::profiles::ShellAliases {

inline constexpr std::string_view start = "# >>> pellmoor >>>";
inline constexpr std::string_view end = "# <<< pellmoor <<<";

// One command line inside the block and the command name it defines.
struct ManagedLine {
    std::string name;
    std::string line;
    bool operator==(const ManagedLine&) const = default;
};

// "zsh", "bash" or "fish" from $SHELL; anything else (or no SHELL) is "zsh".
std::string detectShell(const Environment& environment);

// The start-up file of a shell: ~/.zshrc, ~/.bashrc, $XDG_CONFIG_HOME/fish/config.fish, else ~/.profile.
std::string rcPath(std::string_view shell);

// Whether a command name may be written into a start-up file: ASCII letters, digits, "_", "-" and
// ".", beginning with a letter, digit or "_". Anything else could be read by the shell as more than
// a name, or stand in for one of its own commands ("." or "-").
bool isValidCommandName(std::string_view name);

// One managed line: `alias NAME='CLAUDE_CONFIG_DIR="…" [GH_CONFIG_DIR="…"] claude'`, or for fish
// `function NAME; CLAUDE_CONFIG_DIR="…" … claude $argv; end`. Folders are quoted so that no
// character of theirs is run by the shell; a command name that is not valid, or a folder holding
// a line break or a NUL, is refused (it would break the line out of its quotes).
Result<std::string> aliasLine(std::string_view shell, std::string_view aliasName, std::string_view configDir,
                              const std::optional<std::string>& ghConfigDir = std::nullopt);

// The command an alias or fish function line defines, or none.
std::optional<std::string> managedName(std::string_view line);

// The command lines inside the block, in file order. An absent or unreadable file has none.
std::vector<ManagedLine> managedLines(const std::string& rcPath);
// The same, telling a file that cannot be read (permissions, not UTF-8 text) from one without a
// block: that one is an error, naming the file. An absent file has no lines.
Result<std::vector<ManagedLine>> readManagedLines(const std::string& rcPath);
// The block's "# updated" stamp, or none.
std::optional<std::string> stamp(const std::string& rcPath);

// "shell-block.lock" in the registry folder.
std::string lockPath();

// Whether the file can take a new block: it is absent, or a regular UTF-8 text file of the user
// within the size limit, reached directly or through a link to a file inside the home. The error
// names the file. Changes nothing.
Result<void> checkWritable(const std::string& rcPath);

// Replaces the block with exactly these lines (an empty list removes the block). The stamp is kept
// when the lines are unchanged, else it is the clock's time. The file is replaced atomically and
// through a symbolic link; a file that exists but cannot be read as UTF-8 text is never replaced
// (its contents would be lost) and gives an error instead.
Result<void> write(const std::vector<std::string>& lines, const std::string& rcPath,
                   const Clock& clock = Clock::system());

// A change of the block prepared under the lock: the new file is written out beside the old one,
// and commit() puts it in place with a rename (no further space needed). The lock is held until the
// change is committed or dropped; nothing has changed before commit().
class PreparedBlock {
public:
    Result<void> commit();

private:
    friend Result<PreparedBlock> prepareReplace(std::string_view, const std::optional<std::string>&, const std::string&,
                                                const Clock&);
    FileLock lock_;
    std::optional<PreparedWrite> write_;
};

// The block's lines without `aliasName`, plus `line` when given, sorted, prepared for writing.
Result<PreparedBlock> prepareReplace(std::string_view aliasName, const std::optional<std::string>& line,
                                     const std::string& rcPath, const Clock& clock = Clock::system());
// prepareReplace, committed.
Result<void> replace(std::string_view aliasName, const std::optional<std::string>& line, const std::string& rcPath,
                     const Clock& clock = Clock::system());

// What a start-up file held before a change, so that an operation that fails later can put it back.
struct Saved {
    std::string rcPath;
    std::optional<std::string> text; // none: there was no file
    std::vector<std::string> lines;  // its managed lines
};
Saved save(const std::string& rcPath);
// Under the lock: when the block holds the lines it held before except for `aliasName` (nobody else
// changed it since), the file gets back exactly its old bytes (or goes, when there was none);
// otherwise only `aliasName`'s line is put back as it was.
Result<void> restore(const Saved& saved, std::string_view aliasName, const Clock& clock = Clock::system());

// The block's lines without `aliasName`, plus the new line, sorted, then written.
Result<void> add(std::string_view aliasName, std::string_view configDir, const std::optional<std::string>& ghConfigDir,
                 std::string_view shell, const std::string& rcPath, const Clock& clock = Clock::system());
// The block's lines without `aliasName`, sorted, then written.
Result<void> remove(std::string_view aliasName, const std::string& rcPath, const Clock& clock = Clock::system());

} // namespace ambervale::profiles::ShellAliases
