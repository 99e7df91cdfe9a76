"""One PASS or FAIL line a check, and the counts at the end, for the
checks written in Python. No check run is a failure, not a pass."""

_counts = {"passed": 0, "failed": 0}


def check(name, ok, why):
    """Passes NAME when OK is true; else fails it, saying WHY."""
    if ok:
        _counts["passed"] += 1
        print(f"PASS {name}")
    else:
        _counts["failed"] += 1
        print(f"FAIL {name}: {why}")


def failed_so_far():
    """How many checks have failed so far."""
    return _counts["failed"]


def checks_done():
    """Prints the counts; the exit code: 0 only when something passed and nothing failed."""
    print(f"{_counts['passed']} passed, {_counts['failed']} failed")
    return 0 if _counts["failed"] == 0 and _counts["passed"] > 0 else 1
