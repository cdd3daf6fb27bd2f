"""The wizard's questions on a real pseudo-terminal, through the test program wizard_questions,
which asks the questions named on its command line and prints each answer. Every run ends with
`stty -a` in the same terminal, so that each test also sees the terminal mode the questions left
behind."""

import io
import re
import subprocess

import pexpect
import pytest

from marlisk_testing import PATIENCE_SECONDS
from marlisk_testing.program import clean_environment, program_path

PROBE_ID = "4a2d87ee-1dcd-4032-8483-bfe708c20471"
NOT_A_TERMINAL = "Inappropriate ioctl for device (os error 25)"

UP = "\x1b[A"
DOWN = "\x1b[B"
BACKSPACE = "\x7f"
CTRL_U = "\x15"
ENTER = "\r"

QUESTIONS = {
    "id": "Probe ID:",
    "name": "Probe Name:",
    "address": "Address of the Quarn Core server",
    "port": "Port of the Quarn probe adapter:",
    "protocol": "QUIC or TCP connection?",
    "server_name": "TLS server name on the adapter certificate",
    "thumbprint": "Paste the Certificate Thumbprint",
    "ca_path": "Path to the server CA PEM certificate:",
    "system_ca": "Use the system CA certificates?",
    "regenerate": "Regenerate the secret key?",
}


class Session:
    """wizard_questions on a fresh pseudo-terminal, followed by `stty -a` in it."""

    def __init__(self, *questions: str):
        script = '"$0" "$@"; echo "status=$?"; stty -a'
        self.child = pexpect.spawn(
            "/bin/sh",
            ["-c", script, program_path("WIZARD_QUESTIONS"), *questions],
            env=clean_environment(),
            encoding="utf-8",
            dimensions=(24, 200),
            timeout=PATIENCE_SECONDS,
        )
        self.seen = io.StringIO()
        self.child.logfile_read = self.seen

    def answer(self, question: str, keys: str):
        """Waits for the question, then types the keys."""
        self.child.expect_exact(QUESTIONS[question])
        self.child.send(keys)

    def expect(self, text: str):
        self.child.expect_exact(text)

    def finish(self) -> int:
        """The program's exit status, after checking that the terminal is back in its normal
        mode."""
        self.child.expect(r"status=(\d+)")
        status = int(self.child.match.group(1))
        self.child.expect(pexpect.EOF)
        settings = set(re.split(r"[\s;]+", self.child.before))
        for flag in ("icanon", "echo", "isig", "iexten", "icrnl", "ixon", "opost"):
            assert flag in settings and f"-{flag}" not in settings, (
                f"{flag} left off:\n{self.child.before}"
            )
        return status


def test_empty_lines_take_the_defaults_and_answers_come_back_in_order():
    run = Session(
        f"id={PROBE_ID}", "name=Berlin 1", "protocol=quic", "port=23563", "system_ca=yes",
        "regenerate=no",
    )
    run.answer("id", ENTER)
    run.expect(f"id: {PROBE_ID}")
    run.answer("name", ENTER)
    run.expect("name: Berlin 1")
    run.answer("protocol", ENTER)
    run.expect("protocol: quic")
    run.answer("port", ENTER)
    run.expect("port: 23563")
    run.answer("system_ca", ENTER)
    run.expect("system_ca: yes")
    run.answer("regenerate", ENTER)
    run.expect("regenerate: no")
    assert run.finish() == 0


def test_typed_answers_are_trimmed_and_read_in_every_form():
    run = Session("id=", "port=23563", "name=", "thumbprint=", "server_name=", "ca_path=")
    run.answer("id", f"  urn:uuid:{PROBE_ID.upper()} {ENTER}")
    run.expect(f"id: {PROBE_ID}")
    run.answer("port", f" +0080 {ENTER}")
    run.expect("port: 80")
    run.answer("name", f"   {ENTER}")
    run.expect("name: (none)")
    run.answer("thumbprint", f" AB:cd {ENTER}")
    run.expect("thumbprint: AB:cd")
    run.answer("server_name", ENTER)
    run.expect("server_name: (none)")
    run.answer("ca_path", f" /tmp/ca.pem {ENTER}")
    run.expect("ca_path: /tmp/ca.pem")
    assert run.finish() == 0


def test_answers_typed_ahead_are_kept_for_the_following_questions():
    run = Session("port=23563", "address=", "protocol=quic", "name=")
    run.answer("port", f"80{ENTER}quarn.example{ENTER}{DOWN}{ENTER}  Berlin {ENTER}")
    run.expect("port: 80")
    run.expect("address: quarn.example")
    run.expect("protocol: tcp")
    run.expect("name: Berlin")
    assert run.finish() == 0


@pytest.mark.parametrize(
    "question, default, refused, message, fixed, answer",
    [
        ("port", "23563", "0", "number would be zero for non-zero type", "8443", "8443"),
        ("port", "23563", "65536", "number too large to fit in target type", "443", "443"),
        ("port", "23563", "80a", "invalid digit found in string", "80", "80"),
        ("port", "", "", "This field cannot be empty", "80", "80"),
        ("id", "", "0" * 32, "the probe id must not be the nil UUID", PROBE_ID, PROBE_ID),
        ("address", "", "quarn.example:443",
         '"quarn.example:443" includes a port: use "quarn.example" and set the port separately',
         "quarn.example", "quarn.example"),
        ("server_name", "", "10.0.0.1", '"10.0.0.1" is an IP address, not a DNS name',
         "adapter.example", "adapter.example"),
        ("ca_path", "", "  ", "This field cannot be empty", "ca.pem", "ca.pem"),
    ],
)
def test_a_refused_answer_shows_why_and_the_question_stays_open(
    question, default, refused, message, fixed, answer
):
    run = Session(f"{question}={default}")
    run.answer(question, refused + ENTER)
    run.expect(message)
    run.child.send(BACKSPACE * len(refused) + fixed + ENTER)
    run.expect(f"{question}: {answer}")
    assert run.finish() == 0


def test_ctrl_u_erases_a_refused_address_at_once():
    run = Session("address=")
    run.answer("address", "not a host!" + ENTER)
    run.expect('"not a host!" is not a DNS name, IPv4 address or IPv6 address in brackets')
    run.child.send(CTRL_U + "quarn.example" + ENTER)
    run.expect("address: quarn.example\r\n")
    assert run.finish() == 0


def test_protocol_is_chosen_with_the_arrow_keys():
    run = Session("protocol=quic", "protocol=tcp", "protocol=quic")
    run.answer("protocol", DOWN + ENTER)
    run.expect("protocol: tcp")
    run.answer("protocol", UP + ENTER)
    run.expect("protocol: quic")
    run.answer("protocol", DOWN + DOWN + UP + ENTER)
    run.expect("protocol: quic")
    assert run.finish() == 0


def test_yes_no_questions():
    run = Session("system_ca=no", "regenerate=no", "regenerate=yes")
    run.answer("system_ca", "y" + ENTER)
    run.expect("system_ca: yes")
    run.answer("regenerate", "maybe" + ENTER)
    run.expect("Type y for yes or n for no")
    run.child.send(BACKSPACE * 5 + "YES" + ENTER)
    run.expect("regenerate: yes")
    run.answer("regenerate", "n" + ENTER)
    run.expect("regenerate: no")
    assert run.finish() == 0


@pytest.mark.parametrize(
    "keys, shown, debug",
    [
        ("\x03", "prompt: CTRL+C: CTRL+C", "Prompt(Interrupted)"),
        ("80\x03", "prompt: CTRL+C: CTRL+C", "Prompt(Interrupted)"),
        ("\x04", "prompt: EOF: EOF", "Prompt(Eof)"),
        ("\x1b", "prompt: ESC: ESC", "Prompt(Aborted)"),
    ],
    ids=["ctrl-c", "ctrl-c-after-text", "ctrl-d", "escape"],
)
@pytest.mark.parametrize("question", ["port", "protocol", "system_ca"])
def test_interrupted_question_ends_with_a_prompt_error_and_the_terminal_restored(
    question, keys, shown, debug
):
    run = Session(f"{question}=", "name=")
    run.answer(question, keys)
    run.expect(f"Error: {shown}")
    run.expect(f"debug: {debug}")
    assert run.finish() == 1
    assert QUESTIONS["name"] not in run.seen.getvalue(), "the run ends at the first failed question"


def test_standard_input_that_is_no_terminal_is_an_io_error():
    completed = subprocess.run(
        [program_path("WIZARD_QUESTIONS"), "port=23563"],
        env=clean_environment(),
        stdin=subprocess.DEVNULL,
        capture_output=True,
        timeout=PATIENCE_SECONDS,
    )
    assert completed.returncode == 1
    assert completed.stdout == b""
    assert completed.stderr.decode().splitlines() == [
        f"Error: prompt: IoError: {NOT_A_TERMINAL}: IoError: {NOT_A_TERMINAL}: {NOT_A_TERMINAL}",
        f'debug: Prompt(IoError(IoError {{ kind: Other, message: "{NOT_A_TERMINAL}" }}))',
    ]
