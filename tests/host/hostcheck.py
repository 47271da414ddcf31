"""What the host tests share: failed checks gathered, and the verdict."""

FAILURES = []


def check(name, ok, detail=""):
    if not ok:
        FAILURES.append("%s: %s" % (name, detail))


def verdict():
    """Prints the failures or "ok"; the exit status of the test."""
    if FAILURES:
        print("\n".join(FAILURES))
        return 1
    print("ok")
    return 0
