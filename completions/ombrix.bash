# SPDX-License-Identifier: BSD-2-Clause
# bash completion for ombrix(1): the options, directories after -o, files for
# the input, and after the input (or with -t) the names of the modules that
# "ombrix -l" lists for it. Installed as bash-completion/completions/ombrix;
# it needs nothing of bash-completion's own functions.

# Sets REPLY to a word as the shell will pass it, where that is plain to see
# without running anything: bare characters, backslash escapes, single quotes
# and double quotes without expansions, after an optional leading ~ or ~/.
_ombrix_dequote() {
    local safe=$'^(~/?)?([^\\\\\'"$`<>|&;(){}*?[ \t\n]|\\\\.|\'[^\']*\'|"[^"$`\\\\]*")*$'
    REPLY=
    [[ $1 =~ $safe ]] || return 1
    local word=$1
    [[ $word == '~' || $word == '~/'* ]] && word=\$HOME${word#\~}
    eval "REPLY=$word" 2>/dev/null
}

# Prints the names that "ombrix -l" lists for the arguments given (-t or the
# input, and any -s), one a line. Listing below %u serves one bundle and
# several alike, and its number is then cut off; a listing that fails prints
# nothing, and none of its messages reach the terminal.
_ombrix_modules() {
    local program=$1
    shift
    "$program" -l -o %u "$@" 2>/dev/null </dev/null | while IFS= read -r line; do
        # A backslash is a control character shown escaped: no use as a pattern.
        [[ $line == *\\* ]] && continue
        printf '%s\n' "${line#*/}"
    done
}

_ombrix() {
    local cur=${COMP_WORDS[COMP_CWORD]}
    COMPREPLY=()

    local program
    _ombrix_dequote "${COMP_WORDS[0]}" && program=$REPLY
    [[ $program == */* ]] || program=$(type -P "${program:-ombrix}") || program=ombrix

    # What the words before the cursor are, read as getopt reads them:
    # options end at "--" or at the first operand, and -o, -s and -x take
    # the rest of their word or the next word as their argument.
    local i=1 word letters letter wanted= selftest= input= operands=0 ended= given=
    local -a sections=()
    while ((i < COMP_CWORD)); do
        word=${COMP_WORDS[i]}
        if [[ -n $wanted ]]; then
            [[ $wanted == s ]] && _ombrix_dequote "$word" && sections+=(-s "$REPLY")
            wanted=
        elif [[ -z $ended && $word == -- ]]; then
            ended=1
        elif [[ -z $ended && $word == -?* ]]; then
            letters=${word#-}
            while [[ -n $letters ]]; do
                letter=${letters:0:1}
                letters=${letters:1}
                given+=$letter
                case $letter in
                t) selftest=1 ;;
                o | s | x)
                    if [[ -z $letters ]]; then
                        wanted=$letter
                    elif [[ $letter == s ]] && _ombrix_dequote "$letters"; then
                        sections+=(-s "$REPLY")
                    fi
                    letters=
                    ;;
                esac
            done
        else
            ended=1
            ((operands == 0)) && [[ -z $selftest ]] && _ombrix_dequote "$word" && input=$REPLY
            operands=$((operands + 1))
        fi
        i=$((i + 1))
    done

    case $wanted in
    o)
        compopt -o filenames 2>/dev/null
        mapfile -t COMPREPLY < <(compgen -d -- "$cur")
        return
        ;;
    s) return ;;
    esac
    if [[ -z $wanted && -z $ended && $cur == -* ]]; then
        # Those that count once are not offered again.
        local options=-h option
        for option in f l o s t v x; do
            [[ $option == [flot] && $given == *$option* ]] || options+=" -$option"
        done
        mapfile -t COMPREPLY < <(compgen -W "$options" -- "$cur")
        return
    fi
    if [[ -z $wanted && -z $selftest ]] && ((operands == 0)); then
        compopt -o filenames 2>/dev/null
        mapfile -t COMPREPLY < <(compgen -f -- "$cur")
        return
    fi

    # A pattern: after the input, with -t, or after -x once the input is known.
    local -a source
    if [[ -n $selftest ]]; then
        source=(-t)
    elif [[ -n $input ]]; then
        source=(-- "$input")
    else
        return
    fi
    _ombrix_dequote "$cur" || return
    local typed=$REPLY name
    while IFS= read -r name; do
        [[ $name == "$typed"* ]] || continue
        # The name as a pattern that matches it alone: fnmatch's special
        # characters escaped, then quoted for the shell.
        name=${name//\\/\\\\}
        name=${name//\*/\\*}
        name=${name//\?/\\?}
        name=${name//\[/\\[}
        COMPREPLY+=("$(printf '%q' "$name")")
    done < <(_ombrix_modules "$program" "${sections[@]}" "${source[@]}")
}

complete -F _ombrix ombrix
