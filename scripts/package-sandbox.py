#!/usr/bin/python3
# Runs a command inside package-check.sh's Debian root with the sandbox of a
# systemd service unit applied by hand, as far as that can be done without
# systemd as PID 1 (systemd-run needs it): the unit's user and groups, UMask,
# capabilities, no new privileges, ProtectSystem=strict, ProtectHome,
# PrivateTmp and StateDirectory as mounts in a namespace of its own, and the
# system call, address family, W^X, personality and namespace rules as
# seccomp filters (python3-seccomp, libseccomp's own binding). Prints what it
# applied and what it could not, then execs the command. INSTANCE is what %i
# stands for in a template unit's settings.
#   package-sandbox.py ROOT UNIT UID INSTANCE -- COMMAND [ARGUMENT...]
# Needs root on the host; ROOT's /proc and /dev/pts are mounted already.
import ctypes
import errno
import grp
import os
import socket
import subprocess
import sys

import seccomp

CLONE_NEWNS = 0x00020000
# mnt, cgroup, uts, ipc, user, pid, net, time
NAMESPACE_FLAGS = (0x00020000, 0x02000000, 0x04000000, 0x08000000, 0x10000000, 0x20000000,
                   0x40000000, 0x00000080)
PR_SET_NO_NEW_PRIVS = 38
PR_CAPBSET_DROP = 24
PROT_WRITE, PROT_EXEC = 0x2, 0x4
SHM_EXEC = 0o100000
SCHED_FIFO, SCHED_RR, SCHED_DEADLINE = 1, 2, 6

libc = ctypes.CDLL(None, use_errno=True)


def check(result, what):
    if result != 0:
        raise OSError(ctypes.get_errno(), what)


def unit_settings(path, instance):
    """The [Service] keys, each a list of its values in order, with %i as
    the instance; an empty assignment clears the ones before it, as systemd
    reads them."""
    settings = {}
    section = None
    with open(path, encoding="utf-8") as unit:
        for line in unit:
            line = line.strip()
            if not line or line[0] in "#;":
                continue
            if line.startswith("["):
                section = line
                continue
            if section != "[Service]" or "=" not in line:
                continue
            key, value = (part.strip() for part in line.split("=", 1))
            value = value.replace("%i", instance)
            if value == "":
                settings[key] = []
            else:
                settings.setdefault(key, []).append(value)
    return settings


def syscall_groups():
    groups = {}
    current = None
    out = subprocess.run(["systemd-analyze", "syscall-filter", "--no-pager"],
                         check=True, capture_output=True, text=True).stdout
    for line in out.splitlines():
        if line.startswith("@"):
            current = groups.setdefault(line.strip(), [])
        elif current is not None and line.strip() and not line.strip().startswith("#"):
            current.append(line.strip())
    return groups


def expand(names, groups):
    result = set()
    for name in names:
        if name.startswith("@"):
            result |= expand(groups[name], groups)
        else:
            result.add(name)
    return result


def syscall_set(settings, groups):
    """SystemCallFilter= as systemd combines it: the first line decides
    whether it is an allow list; later ~ lines take from it."""
    allowed = None
    for value in settings.get("SystemCallFilter", []):
        deny = value.startswith("~")
        names = expand(value.lstrip("~").split(), groups)
        if allowed is None:
            if deny:
                return None  # a deny list alone: not used by this unit
            allowed = set()
        allowed = allowed - names if deny else allowed | names
    return allowed


def add(rule_filter, action, name, *arguments):
    # Names of other architectures (mmap2, cacheflush) have no number here.
    if seccomp.resolve_syscall(seccomp.Arch.NATIVE, name) < 0:
        return
    rule_filter.add_rule(action, name, *arguments)


def mount(*arguments):
    subprocess.run(["mount", *arguments], check=True)


def main():
    if len(sys.argv) < 7 or sys.argv[5] != "--":
        sys.exit("usage: package-sandbox.py ROOT UNIT UID INSTANCE -- COMMAND [ARGUMENT...]")
    root, unit, uid, instance = sys.argv[1], sys.argv[2], int(sys.argv[3]), sys.argv[4]
    command = sys.argv[6:]
    s = unit_settings(unit, instance)
    # From the host's systemd: the root need not have it.
    groups_of_calls = syscall_groups()
    applied, missing = [], []

    def value(key, default=""):
        return s.get(key, [default])[-1]

    # The file system, in a mount namespace of its own (PrivateMounts=yes).
    check(libc.unshare(CLONE_NEWNS), "unshare")
    mount("--make-rprivate", "/")
    applied.append("PrivateMounts (a mount namespace)")
    os.makedirs(f"{root}/run/user", exist_ok=True)
    states = [d for v in s.get("StateDirectory", []) for d in v.split()]
    for state in states:
        private = f"{root}/var/lib/private/{state}"
        os.makedirs(private, exist_ok=True)
        os.chmod(f"{root}/var/lib/private", 0o700)
        os.chown(private, uid, uid)
        os.makedirs(f"{root}/var/lib/{state}", exist_ok=True)
    if value("ProtectSystem") == "strict":
        mount("--rbind", root, root)
        mount("-o", "remount,bind,ro", root)
        applied.append("ProtectSystem=strict (the root read-only; /proc, /dev/pts as mounted)")
    for state in states:
        mount("--bind", f"{root}/var/lib/private/{state}", f"{root}/var/lib/{state}")
        # A bind keeps the read-only flag of the mount it comes from.
        mount("-o", "remount,bind,rw", f"{root}/var/lib/{state}")
        applied.append(f"StateDirectory={state} (writable, owned by uid {uid})")
    if value("PrivateTmp") == "yes":
        for tmp in ("tmp", "var/tmp"):
            mount("-t", "tmpfs", "-o", "mode=1777,nosuid,nodev", "tmpfs", f"{root}/{tmp}")
        applied.append("PrivateTmp (empty /tmp and /var/tmp)")
    if value("ProtectHome") == "yes":
        for home in ("home", "root", "run/user"):
            if os.path.isdir(f"{root}/{home}"):
                mount("-t", "tmpfs", "-o", "ro,mode=0755,nosuid,nodev,noexec", "tmpfs",
                      f"{root}/{home}")
        applied.append("ProtectHome (/home, /root, /run/user empty)")
    if value("ProtectKernelTunables") == "yes":
        mount("--bind", f"{root}/proc/sys", f"{root}/proc/sys")
        mount("-o", "remount,bind,ro", f"{root}/proc/sys")
        applied.append("ProtectKernelTunables (/proc/sys read-only; no /sys in the root)")

    # Who it runs as.
    os.chroot(root)
    os.chdir(value("WorkingDirectory", "/"))
    os.umask(int(value("UMask", "0022"), 8))
    applied.append(f"UMask={value('UMask', '0022')}")
    if "CapabilityBoundingSet" in s and not s["CapabilityBoundingSet"]:
        last = int(open("/proc/sys/kernel/cap_last_cap").read())
        for cap in range(last + 1):
            check(libc.prctl(PR_CAPBSET_DROP, cap, 0, 0, 0), "PR_CAPBSET_DROP")
        applied.append("CapabilityBoundingSet= (empty)")
    groups = [grp.getgrnam(g).gr_gid for v in s.get("SupplementaryGroups", []) for g in v.split()]
    os.setgroups(groups)
    os.setgid(uid)
    os.setuid(uid)
    applied.append(f"DynamicUser: uid and gid {uid} (no name), SupplementaryGroups gids {groups}")
    # Set in any case: an unprivileged process loads seccomp filters only with it.
    check(libc.prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0), "PR_SET_NO_NEW_PRIVS")
    applied.append("NoNewPrivileges")

    # The seccomp filters; the strictest answer of all of them counts. The
    # allow list last: it has no seccomp() for loading another.
    rules = seccomp.SyscallFilter(seccomp.ALLOW)
    if value("MemoryDenyWriteExecute") == "yes":
        both = PROT_WRITE | PROT_EXEC
        for name in ("mmap", "mmap2"):
            add(rules, seccomp.ERRNO(errno.EPERM), name, seccomp.Arg(2, seccomp.MASKED_EQ, both, both))
        for name in ("mprotect", "pkey_mprotect"):
            add(rules, seccomp.ERRNO(errno.EPERM), name,
                seccomp.Arg(2, seccomp.MASKED_EQ, PROT_EXEC, PROT_EXEC))
        add(rules, seccomp.ERRNO(errno.EPERM), "shmat",
            seccomp.Arg(2, seccomp.MASKED_EQ, SHM_EXEC, SHM_EXEC))
        applied.append("MemoryDenyWriteExecute")
    families = value("RestrictAddressFamilies")
    if families:
        keep = [getattr(socket, f) for f in families.split()]
        # Every family below AF_MAX that is not kept fails with EAFNOSUPPORT.
        for family in range(0, 64):
            if family not in keep:
                add(rules, seccomp.ERRNO(errno.EAFNOSUPPORT), "socket",
                    seccomp.Arg(0, seccomp.EQ, family))
        applied.append(f"RestrictAddressFamilies={families}")
    if value("LockPersonality") == "yes":
        for persona in range(1, 0x100):  # PER_LINUX is 0; 0xffffffff only asks
            add(rules, seccomp.ERRNO(errno.EPERM), "personality",
                seccomp.Arg(0, seccomp.MASKED_EQ, 0xff, persona))
        applied.append("LockPersonality")
    if value("RestrictNamespaces") == "yes":
        add(rules, seccomp.ERRNO(errno.EPERM), "setns")
        for flag in NAMESPACE_FLAGS:
            for name in ("clone", "unshare"):
                add(rules, seccomp.ERRNO(errno.EPERM), name,
                    seccomp.Arg(0, seccomp.MASKED_EQ, flag, flag))
        add(rules, seccomp.ERRNO(errno.ENOSYS), "clone3")  # as systemd: glibc falls back to clone
        applied.append("RestrictNamespaces")
    if value("RestrictRealtime") == "yes":
        for policy in (SCHED_FIFO, SCHED_RR, SCHED_DEADLINE):
            add(rules, seccomp.ERRNO(errno.EPERM), "sched_setscheduler",
                seccomp.Arg(1, seccomp.EQ, policy))
        applied.append("RestrictRealtime")
    if value("ProtectClock") == "yes":
        for name in expand(["@clock"], groups_of_calls):
            add(rules, seccomp.ERRNO(errno.EPERM), name)
        applied.append("ProtectClock (its @clock filter)")
    rules.load()
    error = getattr(errno, value("SystemCallErrorNumber", ""), None)
    allowed = syscall_set(s, groups_of_calls)
    if allowed is not None:
        deny_action = seccomp.ERRNO(error) if error else seccomp.KILL_PROCESS
        allow_list = seccomp.SyscallFilter(deny_action)
        for name in sorted(allowed):
            add(allow_list, seccomp.ALLOW, name)
        allow_list.load()
        applied.append(f"SystemCallFilter ({len(allowed)} names allowed, the rest "
                       f"{'EPERM' if error else 'killed'}); SystemCallArchitectures=native")

    # What only systemd itself can do.
    for key, why in (("DeviceAllow", "a cgroup device filter; the device files' modes decide"),
                     ("ProtectKernelModules", "hides /usr/lib/modules; the filter above has no @module"),
                     ("ProtectKernelLogs", "hides /proc/kmsg; the filter above has no syslog"),
                     ("ProtectControlGroups", "no cgroup file system in the root"),
                     ("ProtectHostname", "a UTS namespace"),
                     ("RestrictSUIDSGID", "a chmod filter")):
        if key in s:
            missing.append(f"{key} ({why})")
    print("sandbox applied: " + "; ".join(applied), file=sys.stderr)
    print("sandbox not applied: " + "; ".join(missing), file=sys.stderr)
    environment = {"PATH": "/usr/bin:/bin", "LANG": "C.UTF-8", "HOME": "/"}
    # As systemd tells a service its state folders, in the unit's order.
    if states:
        environment["STATE_DIRECTORY"] = ":".join(f"/var/lib/{state}" for state in states)
    for assignment in s.get("Environment", []):
        key, _, val = assignment.partition("=")
        environment[key] = val
    sys.stderr.flush()
    os.execve(command[0], command, environment)


main()
