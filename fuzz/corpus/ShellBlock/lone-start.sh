# >>> pellmoor >>>
alias lone=x
# >>> pellmoor >>>
alias a='claude'
  alias  b=c  
# <<< pellmoor <<<
trailing