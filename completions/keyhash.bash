# bash completion for keyhash: its options, as `keyhash --help` lists them,
# and file names for the rest (the key-file, the lists of names, the files
# to hash or check).
# A new option is one more word in the list.
_keyhash() {
  local options='--binary --tag --key-file --check --quiet --status --strict --warn
    --ignore-missing --keep-going
    --recursive --files-from --files0-from --jobs --progress
    --version --help -h --'
  local cur=${COMP_WORDS[COMP_CWORD]} i
  # After "--" every word is the key or a file, even one that starts with "-".
  for ((i = 1; i < COMP_CWORD; i++)); do
    [[ ${COMP_WORDS[i]} == -- ]] && return 0
  done
  [[ $cur == -* ]] && mapfile -t COMPREPLY < <(compgen -W "$options" -- "$cur")
  return 0
}
complete -o bashdefault -o default -F _keyhash keyhash
