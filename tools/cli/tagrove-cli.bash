# bash completion for tagrove-cli: its commands (also after "help"), each
# command's options, the values of --format, and names where a file or a
# folder goes: data files (.dat in any case) and folders for a FILE, folders
# for -C DIR, any file for --types PATH and -o OUT. Nothing is offered for a
# number (INDEX, -j N) or a text (TEXT, --name, --tag).

_tagrove_cli() {
    local cur prev words cword split
    _init_completion -s || return

    local commands='list tree find info extract check grep diff'
    if [[ $cword -eq 1 ]]; then
        mapfile -t COMPREPLY < <(compgen -W "$commands help --help --version" -- "$cur")
        return
    fi

    local command=${words[1]} options formats
    local many='-r --recursive -j --jobs' common='--types --help'
    case $command in
        help)
            if [[ $cword -eq 2 ]]; then
                mapfile -t COMPREPLY < <(compgen -W "$commands" -- "$cur")
            fi
            return
            ;;
        list) options="--format --partial $many" formats='tsv csv json' ;;
        tree) options='--partial' ;;
        find) options="--match-case --format $many" formats='tsv csv json' ;;
        info) options='--name' ;;
        extract) options='--all --tag --name --match-case -C --directory -o --output --force --dry-run -j --jobs' ;;
        check) options="--format $many" formats='text json' ;;
        grep) options="-F --fixed-strings -i --ignore-case --tag -c --count -l --resources-with-matches --format $many" formats='tsv csv json' ;;
        diff) options='--format --no-content' formats='text json' ;;
        *) return ;;
    esac
    options+=" $common"

    case $prev in
        --format)
            mapfile -t COMPREPLY < <(compgen -W "$formats" -- "$cur")
            return
            ;;
        --types | -o | --output)
            _filedir
            return
            ;;
        -C | --directory)
            _filedir -d
            return
            ;;
        --name | --tag | -j | --jobs)
            return
            ;;
    esac
    $split && return

    # Count the arguments before this one, passing over options and their
    # values; after "--" every word is an argument.
    local i nArguments=0 bOptionsEnded=false
    for ((i = 2; i < cword; i++)); do
        if $bOptionsEnded || [[ ${words[i]} != -?* ]]; then
            ((nArguments++))
        elif [[ ${words[i]} == -- ]]; then
            bOptionsEnded=true
        elif [[ ${words[i]} == @(--format|--types|-o|--output|-C|--directory|--name|--tag|-j|--jobs) ]]; then
            ((i++))
        fi
    done

    if ! $bOptionsEnded && [[ $cur == -* ]]; then
        mapfile -t COMPREPLY < <(compgen -W "$options" -- "$cur")
        return
    fi
    # list and check take FILEs and folders only; find's last argument is
    # its TEXT, but any before it may be one more FILE; grep's first is its
    # PATTERN, then FILEs; diff takes two FILEs. The other commands take one
    # FILE, then numbers.
    if [[ $command == grep ]]; then
        [[ $nArguments -gt 0 ]] && _filedir '[dD][aA][tT]'
    elif [[ $nArguments -eq 0 || $command == @(list|find|check) ||
        ($command == diff && $nArguments -eq 1) ]]; then
        _filedir '[dD][aA][tT]'
    fi
} &&
    complete -F _tagrove_cli tagrove-cli
