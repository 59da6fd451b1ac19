"""Copy and deployment figures against real sshd servers on loopback.

    /usr/bin/python3 bench/deploy/run.py BUILD_DIR

Starts three sshd servers (the functional-test fixture: own PID namespaces, a
throwaway user), makes a 64 MB file of random bytes and a deployment archive
holding it, runs BUILD_DIR/bench/bench_deploy with everything passed through
the environment, and prints the figures: the copy rate of
ScpFileFromLocalToRemote against OpenSSH scp of the same file in the same
run, and the wall time of a three-server StartAll against one copy.
"""
import io
import json
import os
import shutil
import subprocess
import sys
import tarfile
import tempfile

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
sys.path.insert(0, ROOT)

from tests.functional.servers import HOSTS, NODE_WORD, SshServers, can_run  # noqa: E402

SIZE = 64 * 1024 * 1024


def main():
    build = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else os.path.join(ROOT, "build"))
    binary = os.path.join(build, "bench", "bench_deploy")
    why = can_run()
    if why:
        sys.exit("cannot run: " + why)
    work = tempfile.mkdtemp(prefix="vg-bench-")
    try:
        with SshServers(3) as ssh:
            kh = os.path.join(work, "known_hosts")
            with open(kh, "w") as f:
                f.write(ssh.known_hosts())
            payload = os.path.join(work, "payload.bin")
            data = os.urandom(SIZE)
            with open(payload, "wb") as f:
                f.write(data)
            # The node archive: the test scripts and the 64 MB payload.
            archive_dir = os.path.join(work, "dist")
            os.makedirs(archive_dir)
            archive = os.path.join(archive_dir, NODE_WORD + ".tgz")
            with tarfile.open(fileobj=io.BytesIO(ssh.archive()), mode="r:gz") as src, \
                    tarfile.open(archive, "w:gz", compresslevel=1) as dst:
                for m in src.getmembers():
                    dst.addfile(m, src.extractfile(m))
                dst.add(payload, arcname="payload.bin")
            base = ssh.dir_of("bench")
            for d in (base, os.path.join(base, "copy"), os.path.join(base, "scp")):
                os.makedirs(d)
                shutil.chown(d, ssh.user, ssh.user)
            env = dict(os.environ,
                       VG_BENCH_HOSTS=",".join("%s:%d" % (HOSTS[i], ssh.ports[i]) for i in range(3)),
                       VG_BENCH_USER=ssh.user, VG_BENCH_PASSWORD=ssh.password, VG_BENCH_KNOWN_HOSTS=kh,
                       VG_BENCH_FILE=payload, VG_BENCH_ARCHIVE=archive, VG_BENCH_DIR=base)
            out = os.path.join(work, "result.json")
            with open(os.path.join(work, "bench.log"), "wb") as log:
                subprocess.run([binary, "--benchmark_out=" + out, "--benchmark_out_format=json"],
                               env=env, stdout=log, stderr=subprocess.STDOUT, check=True, timeout=900)
            ssh.kill_nodes()
            with open(out) as f:
                results = {b["name"].split("/")[0]: b for b in json.load(f)["benchmarks"]}
            for name, b in results.items():
                if b.get("error_occurred"):
                    raise RuntimeError("%s failed: %s" % (name, b.get("error_message")))
    except BaseException:
        log = os.path.join(work, "bench.log")
        if os.path.exists(log):
            with open(log, "rb") as f:
                sys.stderr.write(f.read()[:3000].decode("utf-8", "replace"))
        raise
    finally:
        shutil.rmtree(work, ignore_errors=True)

    ours = results["BM_ScpFileFromLocalToRemote"]
    scp = results["BM_OpenSshScp"]
    deploy = results["BM_StartAllThreeServers"]
    mb = 1024 * 1024
    print("copy of 64 MB to a loopback sshd")
    print("  ScpFileFromLocalToRemote  %7.1f MB/s  (%.0f ms)" % (ours["bytes_per_second"] / mb, ours["real_time"]))
    print("  OpenSSH scp (sshpass -e)  %7.1f MB/s  (%.0f ms)" % (scp["bytes_per_second"] / mb, scp["real_time"]))
    print("  ratio ours/scp            %7.2f" % (ours["bytes_per_second"] / scp["bytes_per_second"]))
    print("three-server StartAll (64 MB archive: directories, 3 copies side by side, starts)")
    print("  wall time                 %7.0f ms" % deploy["real_time"])
    print("  against one copy          %7.2f x" % (deploy["real_time"] / ours["real_time"]))


if __name__ == "__main__":
    main()
