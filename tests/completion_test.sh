#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-2-Clause
# Completes command lines with the bash or the zsh completion and checks what
# is offered: the options, only directories after -o, files for the input,
# after the input or with -t the module names that ombrix -l lists, and
# nothing for an input that is no bundle. The built program is its own
# input: it carries the self-test bundle. Exits 77 (skipped) without zsh.
# Usage: completion_test.sh bash|zsh OMBRIX SOURCE_DIR
set -u
shell=$1
ombrix=$2
source_dir=$3
if [[ $shell == zsh ]] && ! command -v zsh >/dev/null 2>&1; then
    echo "zsh is not installed"
    exit 77
fi

tmp=$(mktemp -d "${TMPDIR:-/tmp}/ombrix-completion.XXXXXX")
trap 'rm -rf "$tmp"' EXIT
mkdir -p "$tmp/work/outdir/inner" "$tmp/work/two words" "$tmp/capture"
cd "$tmp/work" || exit 1
printf 'not a bundle\n' >plain.txt
cp "$ombrix" app

# zsh shows the names it offers for files quoted, bash leaves that to readline.
if [[ $shell == zsh ]]; then spaced='two\ words'; else spaced='two words'; fi
modules=$'tests/KOI8-U/vecher.txt\ntests/US-ASCII/wallabies.txt\ntests/UTF-16/hua.txt'
files=$'app\noutdir\nplain.txt\n'$spaced
directories=$'outdir\n'$spaced
options=$'-f\n-h\n-l\n-o\n-s\n-t\n-v\n-x'

# Each case: the line typed, completed at its end; what must be offered.
cases=(
    "ombrix -" "$options"
    "ombrix -l -" "${options/$'\n-l'/}"
    "ombrix -o " "$directories"
    "ombrix -lo " "$directories"
    "ombrix -o out " "$files"
    "ombrix -loout " "$files"
    "ombrix -l -- " "$files"
    "ombrix -l app " "$modules"
    "ombrix -l app tests/U" $'tests/US-ASCII/wallabies.txt\ntests/UTF-16/hua.txt'
    "ombrix -l ./app tests/KOI8-U/vecher.txt " "$modules"
    "ombrix -l app -" ""
    "ombrix -l -- app -" ""
    "ombrix -t " "$modules"
    "ombrix -lt tests/K" "tests/KOI8-U/vecher.txt"
    "ombrix -t -x " "$modules"
    "ombrix -x " ""
    "ombrix -s " ""
    "ombrix -s 1 app " ""
    "ombrix -l plain.txt " ""
    "ombrix -l missing " ""
    "ombrix -l two\\ words " ""
)

# Prints what the bash completion offers for the line "$1".
complete_bash() {
    bash --norc --noprofile -c '
        source "$1" || exit 1
        # The words as readline splits them: at blanks that are not escaped.
        line=$2 COMP_WORDS=()
        while [[ $line =~ ^(([^\ \\]|\\.)*)(\ |$) ]]; do
            COMP_WORDS+=("${BASH_REMATCH[1]}")
            line=${line:${#BASH_REMATCH[0]}}
            [[ -z ${BASH_REMATCH[3]} ]] && break
            [[ -z $line ]] && COMP_WORDS+=("") && break
        done
        COMP_WORDS[0]=$3
        COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
        COMP_LINE=$2 COMP_POINT=${#2}
        _ombrix
        printf "%s\n" "${COMPREPLY[@]}"' \
        complete "$source_dir/completions/ombrix.bash" "$1" "$ombrix"
}

# Prints what the zsh completion offers for the line "$1": an interactive zsh
# on a pseudo-terminal is given the line and a tab, and its compadd records
# every match it is handed.
cat >"$tmp/drive.zsh" <<'EOF'
zmodload zsh/zpty || exit 2
fpath_dir=$1 out=$2 typed=$3
: >$out
rm -f $out.done
zpty z zsh -f -i
zpty -w z "PS1= RPS1= PS2=; fpath=(${(q)fpath_dir} \$fpath); autoload -U compinit; compinit -u -D"
zpty -w z "compadd() { if (( \${@[(I)-[OAD]*]} )); then builtin compadd \"\$@\"; return; fi; local -a hits; builtin compadd -A hits \"\$@\"; (( \$#hits )) && print -rl -- \"\${hits[@]}\" >>${(q)out}; builtin compadd \"\$@\" }"
zpty -w z "comppostfuncs=(_driven_done); _driven_done() { : >${(q)out}.done }; bindkey '^I' complete-word"
zpty -w -n z "$typed"$'\t'
integer waited=0
while [[ ! -e $out.done ]] && (( waited++ < 400 )); do
    zpty -r -t z junk 2>/dev/null
    sleep 0.05
done
zpty -d z
[[ -e $out.done ]]
EOF
complete_zsh() {
    zsh -f "$tmp/drive.zsh" "$source_dir/completions" "$tmp/capture/out" "$1" || {
        echo "zsh completed nothing in 20 s" >&2
        return 1
    }
    cat "$tmp/capture/out"
}

failures=0
for ((i = 0; i < ${#cases[@]}; i += 2)); do
    typed=${cases[i]}
    expected=$(sort -u <<<"${cases[i + 1]}" | sed '/^$/d')
    line=${typed/#ombrix/$ombrix}
    got=$("complete_$shell" "$line" 2>"$tmp/err" | sort -u | sed '/^$/d')
    if [[ $got != "$expected" ]]; then
        printf 'FAIL: %s\noffered:\n%s\nexpected:\n%s\n' "$typed" "$got" "$expected"
        failures=$((failures + 1))
    fi
    if [[ -s $tmp/err ]]; then
        printf 'FAIL: %s: messages:\n%s\n' "$typed" "$(cat "$tmp/err")"
        failures=$((failures + 1))
    fi
done
[[ $failures -eq 0 ]] || exit 1
echo "$shell completion: $((${#cases[@]} / 2)) command lines complete as expected"
