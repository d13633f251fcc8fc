#pragma once
// One Claude account on this computer: a Claude desktop side, a Claude Code side, or both.

#include <optional>
#include <string>

namespace ambervale::profiles {

struct ClaudeProfile {
    struct Desktop {
        std::string dataDir;              // the account's Claude desktop data folder
        std::string appPath;              // the launcher that opens this account (default account: Claude.app)
        std::string claudeAppPath;        // the shared Claude.app the account is based on
        std::optional<std::string> color; // Dock colour name of its private copy
        bool operator==(const Desktop&) const = default;
    };
    struct Code {
        std::string configDir;                  // handed to Claude Code as CLAUDE_CONFIG_DIR
        std::string aliasName;                  // the shell command that starts Claude Code in this account
        std::string shell;                      // "zsh", "bash", "fish" or another shell's name
        std::string rcPath;                     // the start-up file that holds the command
        std::optional<std::string> ghConfigDir; // the account's own GitHub CLI folder
        bool operator==(const Code&) const = default;
    };

    std::string name;
    std::optional<Desktop> desktop;
    std::optional<Code> code;
    std::optional<std::string> createdAt; // kept as read, never parsed
    bool isDefault = false;

    bool operator==(const ClaudeProfile&) const = default;

    // "(default)" for the default account, otherwise the name.
    std::string id() const;
    // "Default", otherwise ProfileNaming::titleCase(name).
    std::string displayName() const;
    // "both", "desktop", or "code" (also when neither side is present).
    std::string type() const;
    // "<configDir>/sessions": the account's session registry and its identity in messaging.
    std::optional<std::string> sessionsDir() const;

    // The default account, built afresh from the Paths table on every call.
    static ClaudeProfile defaultProfile();
};

} // namespace ambervale::profiles
