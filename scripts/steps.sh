# Step markers shared by the CI scripts: each step opens with its name and
# closes with the time it took; the scripts stop at the first step that fails.
step_start() {
    echo
    echo "==== $1"
    step_began=$(date +%s)
}

step_end() {
    echo "==== $1: passed in $(($(date +%s) - step_began)) s"
}
