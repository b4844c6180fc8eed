#!/usr/bin/env python3
"""Writes a program's bash completion and the COMMANDS part of its man page
from the program's own --help, walked command by command, so that neither can
drift from the command definitions.

  gen-cli-docs.py PROGRAM NAME --completion OUT --man-source TEMPLATE --man-out OUT.scd
"""
import argparse
import os
import re
import subprocess
import sys

SECTION = re.compile(r"^([A-Z][A-Za-z ]*):\s*$")
# "  -g,--group TEXT REQUIRED   text": the names, then CLI11's type words.
OPTION = re.compile(r"^  (-[^ ]+(?: [^ ]+)*?)(?:\s{2,}(.*))?$")
SUBCOMMAND = re.compile(r"^  ([a-z][a-z0-9-]*)(?:\s{2,}(.*))?$")
# Words CLI11 prints after the names that say nothing of a value.
NOT_VALUE_WORDS = ("REQUIRED", "Excludes:", "Needs:", "(Env:")


def run_help(program, path):
    env = dict(os.environ, COLUMNS="200", LC_ALL="C.UTF-8")
    out = subprocess.run([program, *path, "--help"], capture_output=True, text=True, env=env,
                         timeout=30)
    if out.returncode != 0:
        sys.exit(f"{program} {' '.join(path)} --help failed: {out.stderr.strip()}")
    return out.stdout


def parse_help(text):
    """Returns (description, options, subcommands, examples) of one help page."""
    lines = text.splitlines()
    description = lines[0].strip() if lines else ""
    options, subcommands, examples = [], [], []
    section = None
    last = None
    for line in lines[1:]:
        m = SECTION.match(line)
        if m:
            section = m.group(1)
            continue
        if not line.strip():
            continue
        if section == "Options":
            m = OPTION.match(line)
            if m:
                words = m.group(1).split()
                names = [n for n in words[0].split(",") if n.startswith("-")]
                metavar = ""
                if len(words) > 1 and not words[1].startswith(NOT_VALUE_WORDS) and \
                        (words[1][:1].isupper() or words[1][:1] in "[:"):
                    metavar = re.split(r"[=:\[]", words[1])[0] or "VALUE"
                last = {"names": names, "value": bool(metavar), "metavar": metavar,
                        "text": (m.group(2) or "").strip()}
                options.append(last)
            elif last is not None and line.startswith("    "):
                last["text"] = (last["text"] + " " + line.strip()).strip()
        elif section == "Subcommands":
            m = SUBCOMMAND.match(line)
            if m:
                subcommands.append((m.group(1), (m.group(2) or "").strip()))
        elif section == "Examples":
            examples.append(line.strip())
        else:
            section = None
    return description, options, subcommands, examples


def walk(program, path=()):
    text = run_help(program, list(path))
    description, options, subcommands, examples = parse_help(text)
    node = {"path": list(path), "description": description, "options": options,
            "subcommands": subcommands, "examples": examples, "children": []}
    for name, _ in subcommands:
        node["children"].append(walk(program, (*path, name)))
    return node


def flatten(node):
    yield node
    for child in node["children"]:
        yield from flatten(child)


def completion(name, root):
    func = "_" + re.sub(r"[^A-Za-z0-9]", "_", name)
    words, valued = [], set()
    for node in flatten(root):
        # Bash arrays take no empty key: every key begins with "@".
        key = " ".join(["@", *node["path"]])
        ws = [s for s, _ in node["subcommands"]]
        for o in node["options"]:
            ws += [n for n in o["names"] if n.startswith("--")]
            if o["value"]:
                valued.update(f"{key}|{n}" for n in o["names"])
        words.append(f'    ["{key}"]="{" ".join(ws)}"')
    out = [f"# bash completion for {name}, generated from its --help; do not edit.",
           f"{func}() {{",
           "  local -A words=(", *words, "  )",
           f"  local -A valued=({' '.join(f'[{v!r}]=1' for v in sorted(valued))})",
           '  local cur=${COMP_WORDS[COMP_CWORD]} prev=${COMP_WORDS[COMP_CWORD-1]} path=@ i w',
           "  for ((i = 1; i < COMP_CWORD; i++)); do",
           "    w=${COMP_WORDS[i]}",
           '    [ "$w" = "--" ] && return 0',
           '    if [[ $w == -* ]]; then',
           '      [ -n "${valued["$path|$w"]:-}" ] && ((i++))',
           "      continue",
           "    fi",
           '    local next="$path $w"',
           '    [ -n "${words["$next"]+x}" ] && path=$next',
           "  done",
           '  if [ -n "${valued["$path|$prev"]:-}" ]; then',
           '    COMPREPLY=($(compgen -f -- "$cur"))',
           "    return 0",
           "  fi",
           '  COMPREPLY=($(compgen -W "${words["$path"]}" -- "$cur"))',
           "}",
           f"complete -F {func} {name}", ""]
    return "\n".join(out)


def scdoc_escape(text):
    return text.replace("\\", "\\\\").replace("*", "\\*").replace("_", "\\_")


def man_commands(name, root):
    out = []
    for node in flatten(root):
        if not node["path"]:
            continue
        if node["subcommands"] and not node["options"][1:]:
            out.append(f"## {scdoc_escape(' '.join(node['path']))}\n")
            out.append(scdoc_escape(node["description"]) + "\n")
            continue
        out.append(f"## {scdoc_escape(name + ' ' + ' '.join(node['path']))}\n")
        out.append(scdoc_escape(node["description"]) + "\n")
        for o in node["options"]:
            if "--help" in o["names"]:
                continue
            names = ", ".join(f"*{scdoc_escape(n)}*" for n in o["names"])
            value = f" _{scdoc_escape(o['metavar'])}_" if o["value"] else ""
            out.append(f"{names}{value}\n\t{scdoc_escape(o['text'])}\n")
        if node["examples"]:
            out.append("Examples:\n")
            out.append("```\n" + "\n".join(node["examples"]) + "\n```\n")
    return "\n".join(out)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("program")
    ap.add_argument("name")
    ap.add_argument("--completion")
    ap.add_argument("--man-source")
    ap.add_argument("--man-out")
    args = ap.parse_args()
    root = walk(args.program)
    if args.completion:
        with open(args.completion, "w", encoding="utf-8") as f:
            f.write(completion(args.name, root))
    if args.man_source and args.man_out:
        with open(args.man_source, encoding="utf-8") as f:
            template = f.read()
        with open(args.man_out, "w", encoding="utf-8") as f:
            f.write(template.replace("@COMMANDS@", man_commands(args.name, root)))


if __name__ == "__main__":
    main()
