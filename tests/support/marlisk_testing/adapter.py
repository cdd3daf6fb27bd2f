"""The test adapter on loopback: start it, read its ports, wait for its records, stop it."""

import json
import select
import signal
import socket
import subprocess
import time
from pathlib import Path

from marlisk_testing import PATIENCE_SECONDS
from marlisk_testing.certificates import Chain
from marlisk_testing.program import program_path


class Adapter:
    """The adapter serving `chain`, recording into `directory`/records.jsonl; `options` are passed
    as they are."""

    def __init__(self, chain: Chain, directory: Path, *options: str):
        self.record_path = directory / "records.jsonl"
        self.process = subprocess.Popen(
            [program_path("TEST_ADAPTER"), "--cert", chain.pem, "--key", chain.key,
             "--record", self.record_path, *options],
            stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        # The ports line comes once both sockets listen.
        ready, _, _ = select.select([self.process.stdout], [], [], PATIENCE_SECONDS)
        line = self.process.stdout.readline() if ready else b""
        if not line:
            self.process.kill()
            self.process.wait(PATIENCE_SECONDS)
            raise RuntimeError(f"adapter did not start: {self.process.stderr.read().decode()}")
        ports = json.loads(line)
        self.quic_port = ports["quic_port"]
        self.tcp_port = ports["tcp_port"]

    def records(self, count: int) -> list[dict]:
        """The first `count` records, once that many connections have ended."""
        deadline = time.monotonic() + PATIENCE_SECONDS
        while True:
            # Looked at before the file: an adapter that has ended has written all it will.
            ended = self.process.poll() is not None
            written = self.record_path.read_text() if self.record_path.exists() else ""
            lines = written.split("\n")[:-1]  # a line still being written is not yet a record
            if len(lines) >= count:
                return [json.loads(line) for line in lines[:count]]
            if ended or time.monotonic() > deadline:
                raise AssertionError(f"{len(lines)} of {count} records: {lines}")
            time.sleep(0.02)

    def stop(self) -> int:
        """Ends the adapter with SIGTERM, as a service manager would; its exit status."""
        self.process.send_signal(signal.SIGTERM)
        return self.process.wait(PATIENCE_SECONDS)

    def close(self):
        if self.process.poll() is None:
            try:
                self.stop()
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()
        for stream in (self.process.stdin, self.process.stdout, self.process.stderr):
            stream.close()


class Adapters:
    """Adapters started in their own directories under `directory`, closed together."""

    def __init__(self, directory: Path):
        self.directory = directory
        self.started: list[Adapter] = []

    def start(self, chain: Chain, *options: str) -> Adapter:
        directory = self.directory / f"adapter{len(self.started)}"
        directory.mkdir()
        self.started.append(Adapter(chain, directory, *options))
        return self.started[-1]

    def __enter__(self):
        return self

    def __exit__(self, *_):
        for adapter in self.started:
            adapter.close()


def closed_port(kind: int = socket.SOCK_STREAM) -> int:
    """A port on 127.0.0.1 where nothing listens, free for the next one to bind it."""
    with socket.socket(socket.AF_INET, kind) as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]
