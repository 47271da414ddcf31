"""What the host tests share: failed checks gathered, the verdict, and qor
on a pseudo-terminal."""

import os
import select
import signal
import time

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


class Screen:
    """qor on a pseudo-terminal: what it wrote, read up to a marker."""

    def __init__(self, argv, cwd=None, env=None):
        import pty
        self.pid, self.fd = pty.fork()
        if self.pid == 0:
            if cwd is not None:
                os.chdir(cwd)
            os.execve(argv[0], argv, env if env is not None else os.environ)
        self.seen = b""
        self.mark = 0  # where the next marker is looked for
        self.status = None

    def text(self):
        return self.seen.decode(errors="replace")

    def read_until(self, marker, timeout):
        """Reads until the marker shows after the last one; False on time out
        or when qor ended."""
        end = time.time() + timeout
        while marker not in self.seen[self.mark:]:
            left = end - time.time()
            if left <= 0:
                return False
            r, _, _ = select.select([self.fd], [], [], left)
            if r:
                try:
                    chunk = os.read(self.fd, 4096)
                except OSError:
                    chunk = b""
                if not chunk:
                    return False
                self.seen += chunk
        self.mark = self.seen.index(marker, self.mark) + len(marker)
        return True

    def since(self, back):
        """What was read over the last `back` bytes up to the last marker."""
        return self.seen[max(0, self.mark - back):self.mark]

    def write(self, data):
        os.write(self.fd, data)

    def wait(self, timeout):
        """The exit status once qor has ended (None after the time out)."""
        end = time.time() + timeout
        while self.status is None and time.time() < end:
            r, _, _ = select.select([self.fd], [], [], 0.1)
            if r:
                try:
                    os.read(self.fd, 4096)
                except OSError:
                    pass
            done, st = os.waitpid(self.pid, os.WNOHANG)
            if done == self.pid:
                self.status = st
        return self.status

    def kill(self):
        if self.status is None:
            try:
                os.kill(self.pid, signal.SIGKILL)
                os.waitpid(self.pid, 0)
            except OSError:
                pass
