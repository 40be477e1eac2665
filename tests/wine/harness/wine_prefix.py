"""The stage's private Wine prefix, one per architecture (a 32-bit one for the
x86 DLL, a 64-bit one for the x64 DLL): cached between runs, rebuilt when
missing, locked while a run uses it (its COM links are the run's)."""

import fcntl
import os
import re
import shutil
import subprocess

MARKER = ".tavrelcom-prefix"
QUIET = {"stdin": subprocess.DEVNULL, "stdout": subprocess.DEVNULL, "stderr": subprocess.DEVNULL}
BOOT_BOUND_S = 300


def default_prefix(arch):
    cache = os.environ.get("XDG_CACHE_HOME") or os.path.join(os.path.expanduser("~"), ".cache")
    return os.path.join(cache, "tavrelcom", arch.prefix_name)


def wine_env(prefix, arch):
    env = dict(os.environ)
    env["WINEPREFIX"] = prefix
    env["WINEDEBUG"] = "-all"
    env["WINEARCH"] = arch.winearch
    # No Mono or Gecko installer prompts while the prefix is made.
    env["WINEDLLOVERRIDES"] = "mscoree,mshtml="
    # The hosts use message-only windows; no display is needed or wanted.
    env.pop("DISPLAY", None)
    env.pop("WAYLAND_DISPLAY", None)
    return env


def wine_version(arch):
    out = subprocess.run([arch.wine, "--version"], capture_output=True, text=True, timeout=60)
    return out.stdout.strip()


def lock(prefix):
    """Held until the returned file is closed (or the process ends)."""
    os.makedirs(os.path.dirname(prefix), exist_ok=True)
    handle = open(prefix + ".lock", "w")
    fcntl.flock(handle, fcntl.LOCK_EX)
    return handle


def ensure(prefix, env, say, arch):
    version = "%s %s" % (wine_version(arch), arch.winearch)
    marker = os.path.join(prefix, MARKER)
    try:
        with open(marker) as f:
            if f.read().strip() == version and os.path.exists(os.path.join(prefix, "system.reg")):
                say("wine prefix %s (cached, %s)" % (prefix, version))
                return True
    except OSError:
        pass
    say("making wine prefix %s (%s)" % (prefix, version))
    shutil.rmtree(prefix, ignore_errors=True)
    os.makedirs(os.path.dirname(prefix), exist_ok=True)
    boot = subprocess.run([arch.wine, "wineboot.exe", "-i"], env=env, stdin=subprocess.DEVNULL,
                          stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=BOOT_BOUND_S)
    # The registry reaches the disk when the server ends.
    subprocess.run(["wineserver", "-w"], env=env, timeout=BOOT_BOUND_S, **QUIET)
    if boot.returncode != 0 or not os.path.exists(os.path.join(prefix, "system.reg")):
        say(boot.stdout.decode("latin-1", "replace"))
        return False
    with open(marker, "w") as f:
        f.write(version + "\n")
    return True


def start_server(env, arch):
    """A persistent server and a warm-up, so the first scenario does not pay the start."""
    subprocess.run(["wineserver", "-p"], env=env, timeout=60, **QUIET)
    warm = subprocess.run([arch.wine, "cmd", "/c", "exit"], env=env, stdin=subprocess.DEVNULL,
                          stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=120)
    return warm.returncode == 0


def stop_server(env):
    subprocess.run(["wineserver", "-k"], env=env, timeout=60, **QUIET)
    subprocess.run(["wineserver", "-w"], env=env, timeout=60, **QUIET)


COM_LINK = re.compile(r"^com(\d+)$")


def clear_links(prefix, ports):
    """Removes the run's COM links and any dangling one left by an earlier run."""
    devices = os.path.join(prefix, "dosdevices")
    for name in os.listdir(devices):
        m = COM_LINK.match(name)
        path = os.path.join(devices, name)
        if not m or not os.path.islink(path):
            continue
        if int(m.group(1)) in ports or not os.path.exists(path):
            os.unlink(path)


def com_link(prefix, port):
    return os.path.join(prefix, "dosdevices", "com%d" % port)


PORTS_KEY = "HKLM\\Software\\Wine\\Ports"


def registry_target(prefix, port):
    """What the registry maps COM<port> to: a link the port's instrument makes."""
    return os.path.join(prefix, "tavrelcom-registry-com%d" % port)


def map_registry_ports(env, arch, ports, mapped):
    """Maps (or with mapped False unmaps) each port in HKLM\\Software\\Wine\\Ports;
    Wine makes the dosdevices links from it when its server next starts."""
    ok = True
    for port in ports:
        if mapped:
            args = ["reg", "add", PORTS_KEY, "/v", "COM%d" % port, "/t", "REG_SZ",
                    "/d", registry_target(env["WINEPREFIX"], port),
                    "/f"]
        else:
            args = ["reg", "delete", PORTS_KEY, "/v", "COM%d" % port, "/f"]
        run = subprocess.run([arch.wine] + args, env=env, timeout=120, **QUIET)
        ok &= run.returncode == 0
    return ok
