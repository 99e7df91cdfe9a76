# One PASS or FAIL line a check, and the counts at the end: for the check
# scripts that read the shipped binaries. Sourced; defines functions only.
pass=0
fail=0

# check NAME CONDITION-RESULT MESSAGE: passes when CONDITION-RESULT is 0.
check() {
    if [ "$2" = 0 ]; then
        pass=$((pass + 1))
        echo "PASS $1"
    else
        fail=$((fail + 1))
        echo "FAIL $1: $3"
    fi
}

# checks_done: prints the counts; fails when any check failed.
checks_done() {
    echo "$pass passed, $fail failed"
    [ "$fail" = 0 ]
}
