"""A private copy of the machine for a test run as root: the test process
moves into a mount namespace of its own, where each directory it names
(/etc for the users, /usr and /var for a package) is an overlay over the
machine's. What the test and its children write there, a user, a package,
a unit, lands in a scratch directory and is gone with it; the machine's own
files are never written, and tests running at once never see each other's
users.
"""
import ctypes
import os
import stat
import subprocess

CLONE_NEWNS = 0x00020000


class Machine:
    """The overlays over `dirs`, kept in `scratch` (an empty directory),
    and the machine as it was under `scratch`/host."""

    def __init__(self, scratch, dirs=('/etc',)):
        assert os.geteuid() == 0
        libc = ctypes.CDLL(None, use_errno=True)
        if libc.unshare(CLONE_NEWNS) != 0:
            raise OSError(ctypes.get_errno(), 'unshare(CLONE_NEWNS)')
        self.scratch = scratch
        self.dirs = dirs
        # Nothing mounted here reaches the machine's namespace.
        mount('--make-rprivate', '/')
        self.host = os.path.join(scratch, 'host')
        os.mkdir(self.host)
        mount('--bind', '/', self.host)
        for d in dirs:
            upper, work = self.upper(d), os.path.join(scratch, 'work' + d)
            os.makedirs(upper)
            os.makedirs(work)
            mount('-t', 'overlay', 'overlay', '-o', 'lowerdir=%s,upperdir=%s,workdir=%s' % (d, upper, work), d)

    def upper(self, d):
        return os.path.join(self.scratch, 'upper' + d)

    def changes(self):
        """Every path that differs from the machine's, with what it is now:
        (type and mode, owner, group, link target or content digest), or
        None when it is gone."""
        out = {}
        for d in self.dirs:
            upper = self.upper(d)
            for top, dirs, files in os.walk(upper):
                for name in dirs + files:
                    rel = os.path.join(top, name)[len(upper):]
                    now, was = describe(d + rel), describe(self.host + d + rel)
                    if now != was:
                        out[d + rel] = now
        return out

    def close(self):
        for d in reversed(self.dirs):
            mount_off(d)
        mount_off(self.host)


def describe(path):
    try:
        st = os.lstat(path)
    except FileNotFoundError:
        return None
    if stat.S_ISLNK(st.st_mode):
        what = os.readlink(path)
    elif stat.S_ISREG(st.st_mode):
        with open(path, 'rb') as f:
            what = hash(f.read())
    else:
        what = ''
    return stat.filemode(st.st_mode), st.st_uid, st.st_gid, what


def mount(*args):
    subprocess.run(['mount', *args], check=True)


def mount_off(d):
    subprocess.run(['umount', '--lazy', d], check=True)
