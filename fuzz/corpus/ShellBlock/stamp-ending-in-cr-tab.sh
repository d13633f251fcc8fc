set -x FOO qqqqqqqqqqqqqqqqqqqqqqqqqqqqq1
# >>> pellmoor >>>
# updated 8415-01-02T03:04:05Z	
function MMMMMMMMMMwork; CLAUDE_C>>> pellmoor >>>
# updated 2026ONFIG_DIR="/home/u/.claudeclaude $argv; end
# <<< pellmoor <<<
