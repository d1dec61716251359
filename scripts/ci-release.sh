#!/usr/bin/env bash
# The release checks, on what `make package` builds (in build-packages):
#   ci-release.sh packages   make package; the files of each package, and
#                            lintian on the .deb (no error, no warning)
#   ci-release.sh deb        the .deb unpacked into a throw-away root: its
#                            orvelan and orvelan-sim against each other (help,
#                            status, a disk copy compared with the sample)
#   ci-release.sh zip        the Windows zip unpacked: its orvelan.exe under
#                            Wine against the .deb's orvelan-sim
#   ci-release.sh man        mandoc -T lint on the manual pages as installed
#   ci-release.sh completion the bash completion, driven from a script, and
#                            found by bash-completion where it is installed
#   ci-release.sh notest     a build with -DBUILD_TESTING=OFF (build-notest)
#                            while GoogleTest cannot be found, then
#                            `cmake --install` with a prefix and DESTDIR
#   ci-release.sh all        all of them, in that order
# Each step prints what it checked; the script stops at the first failure.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
out=$root/build-packages
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
version=$(sed -n 's/^project(orvelan VERSION \([0-9.]*\) .*/\1/p' CMakeLists.txt)

. scripts/steps.sh

deb_file() { echo "$out/orvelan_${version}_$(dpkg --print-architecture).deb"; }
zip_file() { echo "$out/orvelan-${version}-win64.zip"; }

# The .deb's files under $scratch/deb (once).
unpack_deb() {
    [ -d "$scratch/deb" ] && return 0
    dpkg -x "$(deb_file)" "$scratch/deb"
}

run_packages() {
    step_start "packages"
    make --no-print-directory package >"$scratch/package.log" 2>&1 || {
        tail -n 60 "$scratch/package.log"
        return 1
    }
    grep -E '^CPack: - package: ' "$scratch/package.log"
    echo "-- dpkg -c $(basename "$(deb_file)")"
    dpkg -c "$(deb_file)" | awk '{print $1, $3, $6}'
    echo "-- dpkg -f $(basename "$(deb_file)") Package Version Depends Suggests Maintainer Description"
    dpkg -f "$(deb_file)" Package Version Depends Suggests Maintainer Description
    echo "-- tar tzf orvelan-${version}-linux-$(uname -m).tar.gz"
    tar tzf "$out/orvelan-${version}-linux-$(uname -m).tar.gz"
    echo "-- unzip -l $(basename "$(zip_file)")"
    python3 -m zipfile -l "$(zip_file)"
    # What an apt-get install of the .deb would do, its dependencies resolved
    # from the system's own packages.
    apt-get install -s "$(deb_file)" 2>&1 | grep -E '^(Inst|Conf) orvelan '
    # Debian's own package checker: any error or warning fails the step.
    echo "-- lintian --fail-on error,warning $(basename "$(deb_file)")"
    if ! lintian --fail-on error,warning "$(deb_file)" >"$scratch/lintian" 2>&1; then
        grep -v '^running with root privileges' "$scratch/lintian"
        return 1
    fi
    echo "   no error, no warning"
    step_end "packages"
}

run_deb() {
    step_start "deb"
    unpack_deb
    local bin=$scratch/deb/usr/bin
    # Run by name, as from an installed package.
    local PATH=$bin:$PATH
    echo "-- orvelan (no arguments): standard output, then standard error, status 1"
    if orvelan >"$scratch/help.out" 2>"$scratch/help.err"; then
        echo "orvelan without arguments succeeded"
        return 1
    fi
    sed 's/^/   | /' "$scratch/help.out" "$scratch/help.err"
    # A disk copy as a user runs it, from the installed files.
    mkdir "$scratch/copy"
    orvelan-sim --disk samples/sample.d64 >"$scratch/sim.out" 2>/dev/null &
    local sim=$!
    for _ in $(seq 50); do [ -s "$scratch/sim.out" ] && break; sleep 0.1; done
    local port
    port=$(head -n 1 "$scratch/sim.out")
    echo "-- orvelan-sim --disk samples/sample.d64  (port $port)"
    echo "-- orvelan -s $port; orvelan -w copy.d64 $port"
    local status=0
    (cd "$scratch/copy" && orvelan -s "$port" && orvelan -w copy.d64 "$port") 2>&1 |
        sed 's/^/   | /' || status=1
    kill "$sim" 2>/dev/null || true
    wait "$sim" 2>/dev/null || true
    cmp samples/sample.d64 "$scratch/copy/copy.d64"
    echo "-- cmp samples/sample.d64 copy.d64: identical"
    [ $status -eq 0 ]
    (cd tests/release && ORVELAN_TARGET=native ORVELAN_BIN="$bin/orvelan" ORVELAN_SIM="$bin/orvelan-sim" \
        ORVELAN_SOURCE="$root" python3 -m unittest -v test_installed 2>&1)
    step_end "deb"
}

run_zip() {
    step_start "zip"
    unpack_deb
    python3 -m zipfile -e "$(zip_file)" "$scratch/zip"
    local exe=$scratch/zip/orvelan-${version}-win64/orvelan.exe
    # The prefix of the Wine suite, made once by the first Wine test.
    (cd tests/release && CI=true ORVELAN_TARGET=wine ORVELAN_BIN="$exe" \
        ORVELAN_SIM="$scratch/deb/usr/bin/orvelan-sim" ORVELAN_SOURCE="$root" \
        ORVELAN_WINEPREFIX="$root/build/wineprefix" python3 -m unittest -v test_installed 2>&1)
    step_end "zip"
}

run_man() {
    step_start "man"
    unpack_deb
    local page verdict status=0
    # The .deb holds them compressed, as Debian's policy asks.
    mkdir -p "$scratch/man"
    for page in "$scratch"/deb/usr/share/man/man1/*.1.gz; do
        gunzip -c "$page" >"$scratch/man/$(basename "$page" .gz)"
    done
    for page in "$scratch"/man/*.1; do
        verdict=clean
        # Messages of warning level and above name the page; mandoc's notes
        # on its own database do not.
        if ! mandoc -T lint -W warning "$page" >"$scratch/lint" 2>&1 || grep -q "$page" "$scratch/lint"; then
            cat "$scratch/lint"
            verdict=FAILED
        fi
        if ! grep -q "^\.Os orvelan ${version}\$" "$page"; then
            echo "$page does not carry release $version"
            verdict=FAILED
        fi
        echo "-- mandoc -T lint -W warning $(basename "$page"): $verdict"
        [ $verdict = clean ] || status=1
    done
    # orvelan(1) describes every option of the help screen.
    local letter
    for letter in $("$scratch/deb/usr/bin/orvelan" 2>&1 >/dev/null | sed -n 's/^   -\([a-z]\)[: ].*/\1/p'); do
        grep -q "^\.It Fl $letter\( \|\$\)" "$scratch/man/orvelan.1" || {
            echo "orvelan.1 lacks the option -$letter of the help screen"
            status=1
        }
    done
    [ $status -eq 0 ]
    echo "-- orvelan.1 describes every option of the help screen"
    step_end "man"
}

run_completion() {
    step_start "completion"
    unpack_deb
    local usr=$scratch/deb/usr
    tests/release/completion_test.sh "$usr/share/bash-completion/completions/orvelan" "$usr/bin/orvelan"
    # bash-completion's loader finds the file on first use, through
    # XDG_DATA_DIRS as it finds /usr/share and /usr/local/share.
    XDG_DATA_DIRS=$usr/share bash -c '
        source /usr/share/bash-completion/bash_completion
        __load_completion orvelan && complete -p orvelan' | grep -- '-F _orvelan orvelan$'
    step_end "completion"
}

run_notest() {
    step_start "notest"
    local build=$root/build-notest
    rm -rf "$build"
    # GoogleTest cannot be found: a configure that still looked for it fails.
    cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF \
        -DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON --trace-expand >"$scratch/configure.log" 2>&1 || {
        grep -v '^/' "$scratch/configure.log" | tail -n 40
        return 1
    }
    echo "-- packages looked for by the project:"
    grep -E '^/.*\): +find_package\(' "$scratch/configure.log" | grep -v '^/usr/share/cmake' | sed 's/^/   /'
    if grep -qiE 'find_package\((GTest|GoogleTest)' "$scratch/configure.log"; then
        echo "the configure with BUILD_TESTING=OFF looked for GoogleTest"
        return 1
    fi
    cmake --build "$build" -j 2 >"$scratch/build.log" 2>&1 || {
        tail -n 60 "$scratch/build.log"
        return 1
    }
    [ ! -d "$build/tests" ] || { echo "tests were configured"; return 1; }
    # The control: with the tests on, the same configure must fail.
    if cmake -S . -B "$scratch/with-tests" -G Ninja -DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON \
        >"$scratch/with-tests.log" 2>&1; then
        echo "a configure with the tests on succeeded without GoogleTest: the check proves nothing"
        return 1
    fi
    echo "-- (the same configure with the tests on fails: GoogleTest is required there)"
    # Through files, not "| head": head leaves early, and the writer's SIGPIPE
    # would fail the step under pipefail.
    "$build/orvelan" >"$scratch/orvelan.out" 2>/dev/null || true
    head -n 1 "$scratch/orvelan.out"
    "$build/orvelan-sim" --help >"$scratch/sim-help.out"
    head -n 2 "$scratch/sim-help.out"

    # A packager's install: the prefix and DESTDIR both honoured.
    DESTDIR=$scratch/destdir cmake --install "$build" --prefix /usr/local >/dev/null
    (cd "$scratch/destdir" && find . -type f | sort) >"$scratch/installed"
    echo "-- DESTDIR=... cmake --install build-notest --prefix /usr/local"
    sed 's/^/   /' "$scratch/installed"
    printf '%s\n' ./usr/local/bin/orvelan ./usr/local/bin/orvelan-sim \
        ./usr/local/share/bash-completion/completions/orvelan \
        ./usr/local/share/doc/orvelan/LICENSE ./usr/local/share/doc/orvelan/README.md \
        ./usr/local/share/man/man1/orvelan-sim.1 ./usr/local/share/man/man1/orvelan.1 >"$scratch/expected"
    diff -u "$scratch/expected" "$scratch/installed"
    step_end "notest"
}

case "${1:-all}" in
packages) run_packages ;;
deb) run_deb ;;
zip) run_zip ;;
man) run_man ;;
completion) run_completion ;;
notest) run_notest ;;
all)
    began=$(date +%s)
    run_packages
    run_deb
    run_zip
    run_man
    run_completion
    run_notest
    echo
    echo "==== release: all passed in $(($(date +%s) - began)) s"
    ;;
*)
    echo "usage: $0 [packages|deb|zip|man|completion|notest|all]" >&2
    exit 2
    ;;
esac
