"""Writes the manual page's COMMANDS section, one subsection per command, from the program's own
help, as a help2man include file.

    command_sections.py MARLISK OUTPUT

help2man documents the one `--help` it is given. The commands' options would otherwise be on the
page only where someone copied them, and drift from the program; here every command that a
`Commands:` list of the help shows is asked for its `--help` at build time, so the page says what
the built program says. Hidden commands are in no such list and stay off the page, as they stay
out of the help.

The help is in the layout of support/cli (help.cpp): the about text, "Usage: ...", then sections
headed "Name:" at the margin. An entry's name starts at column 2 (or at column 6 for an option
without a short form); its help follows either beside it after two blanks or more (the short form)
or on the next lines, indented (the long form). Help lines never start at column 2 or 6: they are
indented 10 in the long form and past the widest name in the short form."""

import os
import re
import subprocess
import sys
import unicodedata

SECTION_HEADING = re.compile(r"^(\S.*):$")
ENTRY = re.compile(r"^  (\S.*)$|^      (-\S.*)$")
NAME_AND_HELP = re.compile(r"^(.*?\S)(?: {2,}(\S.*))?$")


def help_text(marlisk: str, command: list) -> str:
    # The help is fixed English text: no variable changes it, so none is passed on.
    run = subprocess.run([marlisk, *command, "--help"], env={"PATH": os.defpath},
                         capture_output=True, text=True, check=True, timeout=60)
    return run.stdout


def parse(text: str) -> tuple:
    """The help as (about paragraphs, usage, [(heading, [(name, help lines)])])."""
    lines = text.splitlines()
    usage_at = next(i for i, line in enumerate(lines) if line.startswith("Usage: "))
    about = paragraphs(lines[:usage_at])
    usage = [lines[usage_at]]
    rest = lines[usage_at + 1:]
    while rest and rest[0].strip():
        usage.append(rest.pop(0))
    sections = []
    for line in rest:
        if heading := SECTION_HEADING.match(line):
            sections.append((heading.group(1), []))
        elif entry := ENTRY.match(line):
            name, beside = NAME_AND_HELP.match(entry.group(1) or entry.group(2)).groups()
            sections[-1][1].append((name, [beside] if beside else []))
        elif sections and sections[-1][1]:
            sections[-1][1][-1][1].append(line.strip())
    return about, " ".join(part.strip() for part in usage), sections


def paragraphs(lines: list) -> list:
    """Lines split at empty lines into paragraphs, each a list of stripped lines."""
    result = [[]]
    for line in lines:
        if line.strip():
            result[-1].append(line.strip())
        elif result[-1]:
            result.append([])
    return [p for p in result if p]


def subcommands(sections: list) -> list:
    return [name for heading, entries in sections if heading == "Commands"
            for name, _ in entries if name != "help"]


def escape(text: str) -> str:
    """Text for a line of the include file: backslashes and hyphens made literal, characters other
    than ASCII named by their code point (the page stays ASCII for every man device), and a line
    kept from being read as anything but text: by roff, a line that starts with a dot or an
    apostrophe; by help2man, one that starts with "[" (a section) or "/" (a pattern)."""
    text = text.replace("\\", "\\e").replace("-", "\\-")
    text = "".join(c if ord(c) < 128 else f"\\[u{ord(c):04X}]" for c in text)
    return "\\&" + text if text.startswith((".", "'", "[", "/")) else text


def ascii_stand_ins(roff: list) -> list:
    """For each character named by code point, an ASCII stand-in where the device lacks it (a
    terminal in the C locale): its compatibility form without what is not ASCII, "..." for
    U+2026."""
    lines = []
    for code in sorted(set(re.findall(r"\\\[u([0-9A-F]{4,})\]", "\n".join(roff)))):
        form = unicodedata.normalize("NFKD", chr(int(code, 16))).encode("ascii", "ignore").decode()
        lines.append(f".fchar \\[u{code}] {escape(form) or '?'}")
    return lines


def entry_name(name: str) -> str:
    """An entry's name with its option and command words bold, as help2man shows options."""
    words = []
    for word in name.split(" "):
        if word.startswith("<") or word.startswith("["):
            words.append(escape(word))
        else:
            comma = "," if word.endswith(",") else ""
            words.append(f"\\fB{escape(word.rstrip(','))}\\fR{comma}")
    return " ".join(words)


def text_lines(lines: list) -> list:
    """Help lines as roff text; a line that starts a list item ("- ...") starts a new line."""
    out = []
    for line in lines:
        if line.startswith("- "):
            out.append(".br")
        out.append(escape(line))
    return out


def subsection(path: list, text: str) -> list:
    about, usage, sections = parse(text)
    out = [f'.SS "{escape(" ".join(["marlisk", *path]))}"']
    for paragraph in about:
        out += text_lines(paragraph) + [".PP"]
    out.append(escape(usage))
    for heading, entries in sections:
        out += [".PP", f"\\fB{escape(heading)}:\\fR"]
        for name, lines in entries:
            out += [".TP", entry_name(name)]
            for number, paragraph in enumerate(paragraphs(lines)):
                out += ([".IP"] if number else []) + text_lines(paragraph)
    return out


def main(marlisk: str, output: str) -> None:
    roff = []
    pending = [[name] for name in subcommands(parse(help_text(marlisk, []))[2])]
    while pending:
        path = pending.pop(0)
        text = help_text(marlisk, path)
        roff += subsection(path, text)
        # A command's own subcommands follow it, before the next command of its level.
        pending[:0] = [path + [name] for name in subcommands(parse(text)[2])]
    if not roff:
        sys.exit("command_sections.py: the help lists no command")
    with open(output, "w", encoding="ascii") as file:
        file.write("\n".join(["[COMMANDS]", *ascii_stand_ins(roff), *roff]) + "\n")


if __name__ == "__main__":
    main(*sys.argv[1:])
