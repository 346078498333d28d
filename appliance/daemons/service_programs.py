#!/usr/bin/env python3
"""Stand-ins of the programs that service control runs: the package's
updater and daemons and the relay daemon's command line. One script, linked
under each program's name (appliance/web/sample_root.py links them at their
fixed paths); the name it was started under decides what it does.

- fetchsvc (the updater, ARG: the package framework's user): starts the
  package daemons at their paths beside it, "<package>/target/sbin/NAME",
  in the order peerlinkd, catalogd, dirtwind, gatewardd, sweepd,
  memokeepd, the cleaner with the sync data root of the database volume
  ("db-vol" in "<package>/etc/db-path.conf", then "/@tarnwell/@sync"). A
  missing program is skipped, and so is a daemon that runs already: its
  pid file names the daemon, as service control's own judgement tells
  (PID_HOLDER, appliance/pid_holder: the one rule, not a copy). A daemon
  whose pid file is missing or names no process, or a process that is not
  the daemon (a pid used again), is started. Exits 0 once each started
  daemon's pid file exists; 1 when one could not be started or judged
  (the judgement missing, or /proc not telling: that daemon is left as
  it is).
- a package daemon (peerlinkd, catalogd, dirtwind, gatewardd, memokeepd,
  mirrord): detaches (new session, standard streams on /dev/null, other
  descriptors closed), writes "/var/run/NAME.pid" and returns once the pid
  file is there. The detached daemon only waits: SIGTERM ends it and
  removes its pid file. It carries the program's name (/proc comm), as
  service control checks. It serves no socket: a test that needs a daemon's
  socket starts that daemon's socket stand-in itself, so two never race
  for one socket.
- bridgerd (the relay daemon's command line, "-a NAME" or "-r NAME"): adds
  NAME to, or removes it from, the registered services, one name a line in
  "/usr/qova/etc/bridgerd/services"; exits 0 (2 for other arguments).
- PELQVolChange (the package's volume-change program, "<package>/target/
  app", arguments: the current and the new database volume): only records
  its start and exits 0 (2 without exactly two arguments); it moves
  nothing.

Every start appends one JSON line {"program", "argv", "pid"} to
"/var/log/tw-standins/programs.jsonl". Modes, per program, a JSON list in
"/var/run/tw-standins/NAME.modes" read at start: "ignore-term" (a waiting
daemon that SIGTERM does not end; only SIGKILL does), "pid-file=OTHER" (a
waiting daemon that writes "/var/run/OTHER.pid" in place of its own, as
one program may write another daemon's pid file). Paths are appliance
paths under TARNWELL_ROOT.
"""

import json
import os
import signal
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import standin  # noqa: E402

PACKAGE = "/var/packages/Tarnwell"
RECORD = "/var/log/tw-standins/programs.jsonl"
SERVICES = "/usr/qova/etc/bridgerd/services"
# Service control's judgement of a pid file's holder (appliance/pid_holder),
# linked in by appliance/web/sample_root.py.
PID_HOLDER = "/usr/lib/tw-standins/tw-pid-holder"
# The daemons the updater starts, in the order service control stops them.
PACKAGE_DAEMONS = ("peerlinkd", "catalogd", "dirtwind", "gatewardd", "sweepd", "memokeepd")
DAEMONS = frozenset(PACKAGE_DAEMONS) - {"sweepd"} | {"mirrord"}
# The mode that names another daemon's pid file to write.
PID_FILE_MODE = "pid-file="
# How long a start waits for a pid file: a daemon writes it at once.
PID_FILE_WAIT_SECONDS = 10.0


def record(name, argv):
    path = standin.system_path(RECORD)
    os.makedirs(os.path.dirname(path), exist_ok=True)
    line = json.dumps({"program": name, "argv": argv, "pid": os.getpid()}) + "\n"
    # One write of an O_APPEND file: lines of programs running at once never mix.
    fd = os.open(path, os.O_WRONLY | os.O_APPEND | os.O_CREAT, 0o644)
    try:
        os.write(fd, line.encode())
    finally:
        os.close(fd)


def modes(name):
    try:
        with open(standin.system_path("%s/%s.modes" % (standin.MODES_DIR, name))) as f:
            value = json.load(f)
    except (OSError, ValueError):
        return set()
    return set(value) if isinstance(value, list) else set()


def pid_file(name):
    return standin.system_path("/var/run/%s.pid" % name)


def wait_for(path):
    deadline = time.monotonic() + PID_FILE_WAIT_SECONDS
    while not os.path.exists(path):
        if time.monotonic() > deadline:
            return False
        time.sleep(0.02)
    return True


def sync_data_root():
    values = {}
    try:
        with open(standin.system_path(PACKAGE + "/etc/db-path.conf")) as f:
            for line in f:
                key, _, value = line.strip().partition("=")
                values[key] = value.strip('"')
    except OSError:
        return None
    volume = values.get("db-vol")
    return volume + "/@tarnwell/@sync" if volume else None


def holder(daemon):
    """Who holds the pid of the daemon's pid file, in the judgement's word
    ("missing", "none", "writer", "other", "stale", "unsure"); "unsure"
    when the judgement cannot be run."""
    try:
        result = subprocess.run([standin.system_path(PID_HOLDER), daemon], capture_output=True,
                                text=True, check=False)
    except OSError:
        return "unsure"
    word = result.stdout.strip()
    return word if result.returncode == 0 and word else "unsure"


def run_updater():
    sbin = standin.system_path(PACKAGE + "/target/sbin")
    started = True
    for daemon in PACKAGE_DAEMONS:
        program = os.path.join(sbin, daemon)
        if not os.path.exists(program):
            continue
        held_by = holder(daemon)
        if held_by == "unsure":
            started = False
        if held_by in ("writer", "unsure"):
            continue
        argv = [program]
        if daemon == "sweepd":
            root = sync_data_root()
            if not root:
                started = False
                continue
            argv.append(root)
        pid = os.fork()
        if pid == 0:
            try:
                os.execv(program, argv)
            finally:
                os._exit(127)
        _, status = os.waitpid(pid, 0)
        # The cleaner's start ends once its pid file is written, or with a
        # non-zero status when it could not start.
        if status != 0 or not wait_for(pid_file(daemon)):
            started = False
    return 0 if started else 1


def detach():
    """Forks twice; in the daemon returns True, in the caller exits with 0
    once the daemon's pid file exists (1 when it never comes)."""
    pid = os.fork()
    if pid > 0:
        os.waitpid(pid, 0)
        return False
    os.setsid()
    if os.fork() > 0:
        os._exit(0)
    null = os.open(os.devnull, os.O_RDWR)
    for fd in (0, 1, 2):
        os.dup2(null, fd)
    os.closerange(3, 1 << 16)
    os.chdir("/")
    return True


def remove(path):
    try:
        os.unlink(path)
    except FileNotFoundError:
        pass


def write_pid_file(path):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    temp = "%s.%d.tmp" % (path, os.getpid())
    with open(temp, "w") as f:
        f.write("%d\n" % os.getpid())
    os.replace(temp, path)


def pid_file_name(name, own_modes):
    """The name of the pid file the daemon writes: its own, or a mode's."""
    for mode in own_modes:
        if mode.startswith(PID_FILE_MODE):
            return mode[len(PID_FILE_MODE):]
    return name


def run_daemon(name, own_modes):
    path = pid_file(pid_file_name(name, own_modes))
    if not detach():
        return 0 if wait_for(path) else 1
    # The interpreter's name would show otherwise.
    with open("/proc/self/comm", "w") as f:
        f.write(name[:15])
    if "ignore-term" in own_modes:
        signal.signal(signal.SIGTERM, signal.SIG_IGN)
    else:
        def stop(signum, frame):
            remove(path)
            os._exit(0)
        signal.signal(signal.SIGTERM, stop)
    write_pid_file(path)
    while True:
        signal.pause()


def run_relay_command(argv):
    if len(argv) != 2 or argv[0] not in ("-a", "-r"):
        return 2
    path = standin.system_path(SERVICES)
    try:
        with open(path) as f:
            services = [line.strip() for line in f if line.strip()]
    except FileNotFoundError:
        services = []
    services = [s for s in services if s != argv[1]]
    if argv[0] == "-a":
        services.append(argv[1])
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path + ".tmp", "w") as f:
        f.write("".join(s + "\n" for s in services))
    os.replace(path + ".tmp", path)
    return 0


def main(argv):
    name = os.path.basename(argv[0])
    record(name, argv[1:])
    own_modes = modes(name)
    if name == "fetchsvc":
        return run_updater()
    if name == "bridgerd":
        return run_relay_command(argv[1:])
    if name == "PELQVolChange":
        return 0 if len(argv) == 3 else 2
    if name in DAEMONS:
        return run_daemon(name, own_modes)
    sys.stderr.write("service_programs.py: started as unknown program %r\n" % name)
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv))
