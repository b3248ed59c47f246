"""A scratch copy of this machine for commands that change it system-wide:
the whole file system seen through an overlay whose changes live in memory,
its own processes and its own network (loopback only). Every guide command
runs in it as on a fresh machine, as root or as the user it names, with
/srv, /etc, /usr/local, /var, /run and ports 80 and 5432 its own; nothing
reaches the real machine, and all of it ends with the process that made it.

The process must be root and the first of new mount, network and process
namespaces: `unshare --mount --net --pid --fork --kill-child python3 ...`."""

import os
import subprocess
import tempfile


def _run(argv):
    subprocess.run(argv, check=True)


class ScratchSystem:
    def __init__(self, hosts=()):
        """Makes the scratch system; `hosts` are names that resolve to
        127.0.0.1 in it."""
        if os.geteuid() != 0 or os.getpid() != 1:
            raise RuntimeError("the scratch system needs root and namespaces of its own: run this under "
                               "`unshare --mount --net --pid --fork --kill-child` (35-admin-procedures.sh does)")
        # Nothing mounted here is seen outside, nor anything mounted outside
        # from now on here.
        _run(["mount", "--make-rprivate", "/"])
        base = tempfile.mkdtemp(prefix="chat-scratch-system-")
        _run(["mount", "-t", "tmpfs", "-o", "size=8g,mode=0700", "tmpfs", base])
        for name in ("upper", "work", "root"):
            os.mkdir(os.path.join(base, name))
        self.root = os.path.join(base, "root")
        _run(["mount", "-t", "overlay", "overlay", "-o",
              "lowerdir=/,upperdir=%s/upper,workdir=%s/work" % (base, base), self.root])
        _run(["mount", "--rbind", "/dev", self.path("/dev")])
        _run(["mount", "-t", "proc", "proc", self.path("/proc")])
        # A fresh boot's /run and /tmp: no pid file or socket of the real
        # machine's servers.
        for place in ("/run", "/tmp"):
            _run(["mount", "-t", "tmpfs", "-o", "mode=%s" % ("0755" if place == "/run" else "1777"), "tmpfs",
                  self.path(place)])
        os.makedirs(self.path("/run/lock"), mode=0o1777, exist_ok=True)
        _run(["ip", "link", "set", "lo", "up"])
        with open(self.path("/etc/hosts"), "a", encoding="utf-8") as names:
            names.write("127.0.0.1 %s\n" % " ".join((os.uname().nodename,) + tuple(hosts)))
        # A standard Debian system reads jobs from /etc/cron.d.
        os.makedirs(self.path("/etc/cron.d"), exist_ok=True)

    def path(self, path):
        """Where the scratch system's `path` is seen from outside it."""
        return os.path.join(self.root, path.lstrip("/"))

    def run(self, argv, cwd="/", env=None, user=None, input=None, timeout=900, encoding="utf-8"):
        """Runs `argv` in the scratch system, from `cwd`, as root or as
        `user` (runuser), with exactly the environment `env`; returns the
        CompletedProcess, its input, output and errors as text in
        `encoding` (line ends made "\\n"), or as bytes when it is None."""
        if user is not None:
            argv = ["/usr/sbin/runuser", "-u", user, "--"] + list(argv)

        def enter():
            os.chroot(self.root)
            os.chdir(cwd)

        return subprocess.run(argv, preexec_fn=enter, env=env if env is not None else {}, input=input,
                              stdin=None if input is not None else subprocess.DEVNULL, capture_output=True,
                              encoding=encoding, errors=None if encoding is None else "replace", timeout=timeout,
                              start_new_session=True)
