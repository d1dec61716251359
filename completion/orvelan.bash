# bash completion for orvelan                              -*- shell-script -*-
# The option letters; drive numbers after -d; track counts after -n; file names after
# -w, -m and -o; and, once a task is given, the serial ports present (also after -u,
# the bootloader's).

# Adds the words compgen offers with the given arguments to COMPREPLY (a loop
# rather than mapfile: macOS ships bash 3.2).
_orvelan_offer()
{
    local word
    while IFS= read -r word; do
        COMPREPLY+=("$word")
    done < <(compgen "$@")
}

# Adds the ports present that begin with $1 to COMPREPLY. ORVELAN_DEV_DIR
# stands in for /dev, so that the tests can offer ports of their own.
_orvelan_ports()
{
    local dev=${ORVELAN_DEV_DIR:-/dev} path
    for path in "$dev"/serial/by-id/* "$dev"/ttyACM* "$dev"/ttyUSB* "$dev"/cu.usbmodem*; do
        [[ -e $path && $path == "$1"* ]] && COMPREPLY+=("$path")
    done
    compopt -o filenames 2>/dev/null
}

_orvelan()
{
    local cur=${COMP_WORDS[COMP_CWORD]} word letter task="" argument_of="" i
    local options="-c -d -e -f -g -i -l -m -n -o -r -s -t -u -v -w"
    COMPREPLY=()

    # The words before the cursor, read as the tool reads them: only an
    # option's second character counts, -c -d -g -m -n -o -t -u -w take the next word
    # whatever it is, and the first other word is the port, which ends the
    # command line.
    for ((i = 1; i < COMP_CWORD; i++)); do
        word=${COMP_WORDS[i]}
        [[ $word == -* ]] || return 0
        letter=${word:1:1}
        case $letter in
        c | d | g | m | n | o | t | u | w)
            if ((i + 1 == COMP_CWORD)); then
                argument_of=$letter
                break
            fi
            ((i++))
            ;;
        esac
        case $letter in
        c | f | g | i | l | m | r | s | u | v | w) task=$letter ;;
        esac
    done

    case $argument_of in
    d) _orvelan_offer -W "8 9 10 11" -- "$cur" ;;
    n) _orvelan_offer -W "35 40" -- "$cur" ;;
    m | o | w)
        compopt -o filenames 2>/dev/null
        _orvelan_offer -f -- "$cur"
        ;;
    u) _orvelan_ports "$cur" ;;
    c | g | t) ;; # a disk command, a name on the disk or a number of seconds: nothing to offer
    *)
        if [[ -n $task && $cur != -* ]]; then
            _orvelan_ports "$cur"
        else
            _orvelan_offer -W "$options" -- "$cur"
        fi
        ;;
    esac
    return 0
}

complete -F _orvelan orvelan
