#!/usr/bin/env bash
# Drives the bash completion of orvelan as bash does: COMP_WORDS and
# COMP_CWORD in, COMPREPLY out, against a /dev of its own with ports and a
# port name that must not be offered.
#   completion_test.sh [COMPLETION-FILE [TOOL]]
# With TOOL, the option letters offered must be those of its help screen.
set -u
here=$(cd "$(dirname "$0")" && pwd)
completion=${1:-$here/../../completion/orvelan.bash}
[[ $completion == /* ]] || completion=$PWD/$completion
tool=${2:-}
[[ -n $tool && $tool != /* ]] && tool=$PWD/$tool

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
dev=$work/dev
mkdir -p "$dev/serial/by-id" "$work/files/images"
touch "$dev/ttyACM0" "$dev/ttyACM1" "$dev/ttyUSB0" "$dev/cu.usbmodem14101" "$dev/ttyS0" "$dev/cu.Bluetooth"
ln -s ../../ttyACM0 "$dev/serial/by-id/usb-Orvelan_Adapter-if00"
ln -s ../../gone "$dev/serial/by-id/usb-Unplugged-if00"
touch "$work/files/disk1.d64" "$work/files/disk2.d64" "$work/files/notes.txt"
export ORVELAN_DEV_DIR=$dev
cd "$work/files"

# shellcheck source=/dev/null
source "$completion"

passed=0
failed=0

# complete LINE: the sorted offers for the last word of LINE, one a line. A
# LINE ending in a space completes an empty word.
complete_line() {
    local line=$1
    read -r -a COMP_WORDS <<<"$line"
    [[ $line == *" " ]] && COMP_WORDS+=("")
    COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
    COMP_LINE=$line
    COMP_POINT=${#line}
    COMPREPLY=()
    _orvelan orvelan "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD - 1]}"
    printf '%s\n' "${COMPREPLY[@]}" | sed '/^$/d' | sort
}

check() {
    local what=$1 line=$2 expected=$3 actual
    actual=$(complete_line "$line")
    expected=$(printf '%s' "$expected" | tr ' ' '\n' | sed '/^$/d' | sort)
    if [[ $actual == "$expected" ]]; then
        passed=$((passed + 1))
    else
        failed=$((failed + 1))
        echo "FAIL: $what"
        echo "  line:     '$line'"
        echo "  expected: $(echo $expected)"
        echo "  actual:   $(echo $actual)"
    fi
}

all_options="-c -d -e -f -g -i -l -m -n -o -r -s -t -u -v -w"
ports="$dev/serial/by-id/usb-Orvelan_Adapter-if00 $dev/ttyACM0 $dev/ttyACM1 $dev/ttyUSB0 $dev/cu.usbmodem14101"

check "options on a hyphen" "orvelan -" "$all_options"
check "options on nothing yet" "orvelan " "$all_options"
check "an option's letter" "orvelan -l" "-l"
check "options before a task, after -d's value" "orvelan -d 9 " "$all_options"
check "options after a flag" "orvelan -e -s -" "$all_options"
check "drive numbers after -d" "orvelan -d " "8 9 10 11"
check "drive numbers by prefix" "orvelan -d 1" "10 11"
check "track counts after -n" "orvelan -n " "35 40"
check "options after -n's value" "orvelan -n 40 " "$all_options"
check "nothing for a disk command" "orvelan -c " ""
check "nothing for a timeout" "orvelan -s -t " ""
check "every file after -w" "orvelan -w " "disk1.d64 disk2.d64 images notes.txt"
check "files by prefix after -w" "orvelan -w d" "disk1.d64 disk2.d64"
check "every file after -m" "orvelan -m " "disk1.d64 disk2.d64 images notes.txt"
check "files by prefix after -m" "orvelan -d 9 -m disk2" "disk2.d64"
check "ports after -m and its file" "orvelan -m disk1.d64 " "$ports"
check "-m takes an option-like value" "orvelan -m -w " "$ports"
check "nothing for a name on the disk" "orvelan -g " ""
check "files after -o" "orvelan -g demo -o d" "disk1.d64 disk2.d64"
check "ports after -g and its name" "orvelan -g demo " "$ports"
check "ports after -o and its file" "orvelan -o x.prg -g demo " "$ports"
check "ports after a task" "orvelan -l " "$ports"
check "ports after a task with options" "orvelan -d 9 -e -l " "$ports"
check "ports after -w and its file" "orvelan -w out.d64 " "$ports"
check "ports after -c and its text" "orvelan -c i0 " "$ports"
check "ports by prefix" "orvelan -s $dev/ttyA" "$dev/ttyACM0 $dev/ttyACM1"
check "macOS ports" "orvelan -s $dev/cu" "$dev/cu.usbmodem14101"
check "stable names" "orvelan -s $dev/serial/by-id/" "$dev/serial/by-id/usb-Orvelan_Adapter-if00"
check "the bootloader port after -u" "orvelan -u " "$ports"
check "the adapter's port after -u's" "orvelan -u $dev/ttyACM1 " "$ports"
check "a long option counts by its letter" "orvelan -list " "$ports"
check "-d takes an option-like value" "orvelan -d -l " "$all_options"
check "-w takes an option-like value" "orvelan -w -l " "$ports"
check "nothing after the port" "orvelan -l $dev/ttyACM0 " ""
check "nothing after the port, even a hyphen" "orvelan -l $dev/ttyACM0 -" ""

# Without any port present, nothing is offered after a task.
ORVELAN_DEV_DIR=$work/empty
mkdir -p "$ORVELAN_DEV_DIR"
check "no ports present" "orvelan -l " ""
ORVELAN_DEV_DIR=$dev

# bash calls the function for orvelan.
if complete -p orvelan 2>/dev/null | grep -q -- '-F _orvelan orvelan$'; then
    passed=$((passed + 1))
else
    failed=$((failed + 1))
    echo "FAIL: no completion registered for orvelan: $(complete -p orvelan 2>&1)"
fi

# The letters offered are the tool's own: its help screen lists each option
# as "   -x".
if [[ -n $tool ]]; then
    help_letters=$("$tool" 2>&1 >/dev/null | sed -n 's/^   \(-[a-z]\)[: ].*/\1/p' | sort | tr '\n' ' ')
    offered=$(complete_line "orvelan -" | tr '\n' ' ')
    if [[ -n $help_letters && $help_letters == "$offered" ]]; then
        passed=$((passed + 1))
    else
        failed=$((failed + 1))
        echo "FAIL: options offered differ from $tool's help screen"
        echo "  help screen: $help_letters"
        echo "  offered:     $offered"
    fi
fi

echo "$passed passed, $failed failed"
[[ $failed -eq 0 ]]
