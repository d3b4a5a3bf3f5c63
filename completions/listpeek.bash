# bash completion for listpeek: its options, as `listpeek --help` lists
# them, and file names for the rest.  A new option is one more word in the
# list.
_listpeek() {
  local options='--decimal --assume-hex --advanced --verbose --skip --length --check --max-errors --version --help'
  local cur=${COMP_WORDS[COMP_CWORD]}
  [[ $cur == -* ]] && mapfile -t COMPREPLY < <(compgen -W "$options" -- "$cur")
  return 0
}
complete -o bashdefault -o default -F _listpeek listpeek
