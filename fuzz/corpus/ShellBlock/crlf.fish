set -x FOO 1
# >>> pellmoor >>>
# updated 2026-01-02T03:04:05Z
function work; CLAUDE_CONFIG_DIR="/home/u/.claude-work" claude $argv; end
# <<< pellmoor <<<
