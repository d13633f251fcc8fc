# ~/.zshrc
export PATH="$HOME/bin:$PATH"

# >>> pellmoor >>>
# Managed by pellmoor. Edits inside this block may be overwritten.
# Run `pellmoor list` to see what's configured.
# updated 2026-01-02T03:04:05Z

alias work='CLAUDE_CONFIG_DIR="/home/u/.claude-work" claude'
alias home='CLAUDE_CONFIG_DIR="/home/u/.claude-home" GH_CONFIG_DIR="/home/u/.config/gh-home" claude'

# <<< pellmoor <<<

bindkey -e
