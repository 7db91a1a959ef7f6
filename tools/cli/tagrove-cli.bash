# bash completion for tagrove-cli: its commands, each command's options, the
# values of --format, and file names where a FILE, PATH or OUT goes (a data
# file first of all .dat files).

_tagrove_cli() {
    local cur prev words cword split
    _init_completion -s || return

    if [[ $cword -eq 1 ]]; then
        mapfile -t COMPREPLY < <(compgen -W 'list tree find info extract --help --version' -- "$cur")
        return
    fi

    local command=${words[1]} options
    case $command in
        list) options='--format --partial --types --help' ;;
        tree) options='--partial --types --help' ;;
        find) options='--match-case --format --types --help' ;;
        info) options='--name --types --help' ;;
        extract) options='-o --output --name --force --types --help' ;;
        *) return ;;
    esac

    case $prev in
        --format)
            mapfile -t COMPREPLY < <(compgen -W 'tsv csv json' -- "$cur")
            return
            ;;
        --types | -o | --output)
            _filedir
            return
            ;;
        --name)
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
        elif [[ ${words[i]} == @(--format|--types|-o|--output|--name) ]]; then
            ((i++))
        fi
    done

    if ! $bOptionsEnded && [[ $cur == -* ]]; then
        mapfile -t COMPREPLY < <(compgen -W "$options" -- "$cur")
        return
    fi
    if [[ $nArguments -eq 0 ]]; then
        _filedir '@(dat|DAT)'
    fi
} &&
    complete -F _tagrove_cli tagrove-cli
