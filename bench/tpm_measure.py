"""Counts the TPM commands of the sealed store's operations and times one
sealing against tpm2-tools, all on one swtpm started by bench/tpm.

The commands are counted by a relay between the store and the simulator: it
reads the command stream (each command's header holds its size and command
code) and files every command under the operation that is running. The store
runs in bench/tpm_store_ops, which does one operation per line of input and
answers when it is done, so no command can fall into the wrong operation.
"""
import os
import socket
import statistics
import struct
import subprocess
import sys
import tempfile
import threading
import time

ops_program, tpm_port = sys.argv[1], int(sys.argv[2])
SEAL_RUNS = 30

COMMAND_NAMES = {
    0x131: "CreatePrimary", 0x153: "Create", 0x157: "Load", 0x15E: "Unseal",
    0x15D: "Sign", 0x161: "ContextLoad", 0x162: "ContextSave", 0x165: "FlushContext",
    0x173: "ReadPublic", 0x176: "StartAuthSession", 0x17A: "GetCapability",
}
# The fewest commands each operation can do with: what its steps need and nothing else.
MINIMUM = {
    "open": {"CreatePrimary": 1, "StartAuthSession": 1, "Load": 1, "Unseal": 1, "FlushContext": 2},
    "write": {"CreatePrimary": 1, "StartAuthSession": 1, "Create": 1, "FlushContext": 1},
}


class CountingRelay:
    def __init__(self, upstream_port):
        self.upstream_port = upstream_port
        self.phase = "start-up"
        self.counts = {}
        self.lock = threading.Lock()
        self.listener = socket.socket()
        self.listener.bind(("127.0.0.1", 0))
        self.listener.listen(4)
        self.port = self.listener.getsockname()[1]
        threading.Thread(target=self.accept_loop, daemon=True).start()

    def accept_loop(self):
        while True:
            client, _ = self.listener.accept()
            upstream = socket.create_connection(("127.0.0.1", self.upstream_port))
            threading.Thread(target=self.commands, args=(client, upstream), daemon=True).start()
            threading.Thread(target=self.responses, args=(upstream, client), daemon=True).start()

    def count(self, code):
        name = COMMAND_NAMES.get(code, "0x%03x" % code)
        with self.lock:
            per_phase = self.counts.setdefault(self.phase, {})
            per_phase[name] = per_phase.get(name, 0) + 1

    def commands(self, client, upstream):
        pending = b""
        while True:
            data = client.recv(65536)
            if not data:
                upstream.shutdown(socket.SHUT_WR)
                return
            pending += data
            # Counted before the command goes on: its response, and with it
            # the end of the operation, can only come after.
            while len(pending) >= 10:
                size, code = struct.unpack(">II", pending[2:10])
                if size < 10:  # not a TPM command: pass the rest on uncounted
                    pending = b""
                    break
                if len(pending) < size:
                    break
                self.count(code)
                pending = pending[size:]
            upstream.sendall(data)

    @staticmethod
    def responses(upstream, client):
        while True:
            data = upstream.recv(65536)
            if not data:
                client.close()
                return
            client.sendall(data)


def median_ms(values):
    return statistics.median(values) * 1000


def main():
    relay = CountingRelay(tpm_port)
    work = tempfile.mkdtemp(prefix="tessel-bench-tpm.")
    state = os.path.join(work, "state", "server-state.conf")
    env = dict(os.environ, TESSEL_TEST_TPM="127.0.0.1:%d" % relay.port)
    ops = subprocess.Popen([ops_program], stdin=subprocess.PIPE, stdout=subprocess.PIPE, env=env, text=True)

    def run(phase, command):
        relay.phase = phase
        ops.stdin.write(command + "\n")
        ops.stdin.flush()
        answer = ops.stdout.readline().strip()
        if not answer.startswith("done"):
            sys.exit("%s failed: %s" % (command, answer or "no answer"))
        return answer.split()[1:]

    run("create", "open " + state)  # the file does not exist yet: created and sealed
    run("open", "open " + state)
    run("write", "write")
    relay.phase = "exit"
    ops.stdin.write("quit\n")
    ops.stdin.flush()
    ops.wait()

    for phase in ("open", "write"):
        got = relay.counts.get(phase, {})
        want = MINIMUM[phase]
        names = sorted(set(got) | set(want), key=lambda n: (n not in want, n))
        detail = ", ".join("%s %d/%d" % (n, got.get(n, 0), want.get(n, 0)) for n in names)
        print("%-5s sealed file: %d TPM commands (minimum %d); sent/minimum: %s"
              % (phase, sum(got.values()), sum(want.values()), detail))
    exit_commands = sum(relay.counts.get("exit", {}).values())
    if exit_commands:
        print("at process end the test transport's leftover check sent %d more (test builds only): %s"
              % (exit_commands, ", ".join("%s %d" % kv for kv in sorted(relay.counts["exit"].items()))))

    # One sealing each way, straight to the simulator (no relay in between):
    # tpmSeal timed inside the process, and a whole process that seals once,
    # which pays for its start as each tpm2-tools step does.
    direct = dict(os.environ, TESSEL_TEST_TPM="127.0.0.1:%d" % tpm_port)
    ops = subprocess.run([ops_program], input="seal %d\nquit\n" % SEAL_RUNS, env=direct, text=True,
                         capture_output=True)
    answer = ops.stdout.split()
    if ops.returncode != 0 or not answer or answer[0] != "done":
        sys.exit("sealing failed: %s" % ops.stdout)
    ours = [int(ns) / 1e9 for ns in answer[1:]]
    ours_process = []
    for _ in range(SEAL_RUNS):
        start = time.perf_counter()
        subprocess.run([ops_program], input="seal 1\nquit\n", env=direct, text=True, check=True,
                       capture_output=True)
        ours_process.append(time.perf_counter() - start)

    tools_env = dict(os.environ, TPM2TOOLS_TCTI="swtpm:host=127.0.0.1,port=%d" % tpm_port)
    srk_ctx, secret = os.path.join(work, "srk.ctx"), os.path.join(work, "secret.bin")
    sealed_pub, sealed_priv = os.path.join(work, "sealed.pub"), os.path.join(work, "sealed.priv")
    steps = [
        (["tpm2_createprimary", "-Q", "-C", "o", "-g", "sha256", "-G", "ecc256:null:aes128cfb", "-a",
          "fixedtpm|fixedparent|sensitivedataorigin|userwithauth|noda|restricted|decrypt", "-u", "-",
          "-c", srk_ctx], bytes(64)),
        (["tpm2_flushcontext", "-t"], None),
        (["tpm2_create", "-Q", "-C", srk_ctx, "-g", "sha256", "-a", "fixedtpm|fixedparent|userwithauth|noda",
          "-i", secret, "-u", sealed_pub, "-r", sealed_priv], None),
        (["tpm2_flushcontext", "-t"], None),
    ]
    tools = []
    for _ in range(SEAL_RUNS):
        with open(secret, "wb") as f:
            f.write(os.urandom(32))
        start = time.perf_counter()
        for argv, stdin in steps:
            subprocess.run(argv, input=stdin, env=tools_env, check=True, capture_output=True)
        tools.append(time.perf_counter() - start)

    tools_median = statistics.median(tools)
    print("one sealing of a 32-byte key, median of %d runs each:" % SEAL_RUNS)
    print("  tpmSeal in a running process     %8.2f ms" % median_ms(ours))
    print("  a process that seals once        %8.2f ms" % median_ms(ours_process))
    print("  tpm2-tools (createprimary, flushcontext, create, flushcontext: 4 processes) %.2f ms"
          % (tools_median * 1000))
    print("tpmSeal/tpm2-tools = %.4f, sealing process/tpm2-tools = %.4f"
          % (statistics.median(ours) / tools_median, statistics.median(ours_process) / tools_median))
    subprocess.run(["rm", "-rf", work], check=False)


main()
