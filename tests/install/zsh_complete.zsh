# Types WORDS and a tab into an interactive zsh that loads completion
# functions from FPATHDIR and programs from BINDIR, and prints what the
# terminal shows until EXPECTED appears in it; fails after five seconds
# without it.
#
# usage: zsh -f zsh_complete.zsh FPATHDIR BINDIR EXPECTED WORDS
zmodload zsh/zpty
dir=$1 bin=$2 expected=$3 words=$4
zpty shell zsh -f -i
# READY is written in two parts, so that only its output matches, not the
# command line's echo.
zpty -w shell "PS1='> '; fpath=(${(q)dir} \$fpath); path=(${(q)bin} \$path);" \
  "autoload -U compinit; compinit -u -D; print RE''ADY"
zpty -r shell out '*READY*'
zpty -n -w shell "$words"$'\t'
shown=
for i in {1..50}; do
  while zpty -rt shell chunk; do shown+=$chunk; done
  [[ $shown == *"$expected"* ]] && break
  sleep 0.1
done
zpty -d shell
print -r -- "$shown"
[[ $shown == *"$expected"* ]]
