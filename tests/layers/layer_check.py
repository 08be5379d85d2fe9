#!/usr/bin/env python3
"""The layers the build keeps apart: each layer's code includes only its own folders and
those of the layers below, and the application layer under webapp/ names no product.

Three checks, each a test of its own:
  compiles   The build refuses an upward include: a planted file that includes a real header
             of a layer above, compiled with the exact command the build uses for one of the
             layer's own sources, fails with "No such file or directory"; the same command
             finds every header the layer may see.
  includes   No quoted include in a layer's folders names a folder it may not see, or climbs
             out of its folder with "..": this also covers headers no source of the layer
             includes, which the compiler never sees alone.
  words      No file under webapp/ names the product.
Each check first proves on a planted fault that it notices one.

Usage: layer_check.py compiles|includes|words --source DIR [--compile-commands FILE]
                      --layer NAME|OWN_FOLDER|VISIBLE,FOLDERS|TARGET,TARGETS ...
"""

import argparse
import json
import os
import re
import shlex
import subprocess
import sys
import tempfile

SOURCE_SUFFIXES = (".cpp", ".hpp", ".h", ".in", ".cc", ".c")
# Words that name the product or what only the product has. The application layer is reused
# by other applications and must not know them.
PRODUCT_WORDS = re.compile(r"kelvo|wellbeing|installer|appimage|minisign|spd-say",
                           re.IGNORECASE)
INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"]+)"')


class Layer:
    def __init__(self, spec):
        name, own, visible, targets = spec.split("|")
        self.name = name
        self.own = own
        self.visible = [f for f in visible.split(",") if f]
        self.targets = [t for t in targets.split(",") if t]


def parse_args():
    parser = argparse.ArgumentParser()
    parser.add_argument("check", choices=["compiles", "includes", "words"])
    parser.add_argument("--source", required=True)
    parser.add_argument("--compile-commands")
    parser.add_argument("--layer", action="append", default=[], type=Layer)
    return parser.parse_args()


def files_under(root):
    for folder, _, names in os.walk(root):
        for name in sorted(names):
            yield os.path.join(folder, name)


def folder_of(include, folders):
    """The layer folder an include spelled from the project root names, if any."""
    for folder in sorted(folders, key=len, reverse=True):
        if include.startswith(folder + "/"):
            return folder
    return None


def include_faults(source, layers):
    """Every quoted include that reaches past what its layer may see."""
    all_folders = {layer.own for layer in layers}
    faults = []
    for layer in layers:
        for path in files_under(os.path.join(source, layer.own)):
            if not path.endswith(SOURCE_SUFFIXES):
                continue
            with open(path, encoding="utf-8", errors="replace") as f:
                lines = f.readlines()
            for number, line in enumerate(lines, 1):
                match = INCLUDE.match(line)
                if not match:
                    continue
                include = match.group(1)
                where = f"{os.path.relpath(path, source)}:{number}"
                if ".." in include.split("/"):
                    faults.append(f'{where}: "{include}" climbs out of its folder')
                    continue
                named = folder_of(include, all_folders)
                if named is not None and named not in layer.visible:
                    faults.append(f'{where}: layer {layer.name} may not include "{include}"')
    return faults


def word_faults(source):
    faults = []
    root = os.path.join(source, "webapp")
    for path in files_under(root):
        with open(path, encoding="utf-8", errors="replace") as f:
            for number, line in enumerate(f, 1):
                for match in PRODUCT_WORDS.finditer(line):
                    faults.append(f"{os.path.relpath(path, source)}:{number}: "
                                  f'names the product ("{match.group(0)}")')
    return faults


def planted_tree(work, layers, include_line, word_line):
    """A copy of the layer folders' shape with one planted fault in the lowest layer."""
    tree = os.path.join(work, "planted")
    for layer in layers:
        os.makedirs(os.path.join(tree, layer.own), exist_ok=True)
    lowest = layers[0].own
    with open(os.path.join(tree, lowest, "planted.hpp"), "w") as f:
        f.write(include_line + "\n" + word_line + "\n")
    return tree


def check_includes(args):
    above = args.layer[-1].own
    with tempfile.TemporaryDirectory(prefix="layer-check.") as work:
        tree = planted_tree(work, args.layer, f'#include "{above}/planted.hpp"', "")
        planted = include_faults(tree, args.layer)
    if not any("may not include" in fault for fault in planted):
        print(f"the include check missed a planted upward include of {above}/")
        return 1
    faults = include_faults(args.source, args.layer)
    for fault in faults:
        print(fault)
    print(f"{len(faults)} includes past their layer")
    return 1 if faults else 0


def check_words(args):
    with tempfile.TemporaryDirectory(prefix="layer-check.") as work:
        tree = planted_tree(work, args.layer, "", "// hands the file to the Kelvo installer")
        planted = word_faults(tree)
    if len(planted) != 2:
        print("the word check missed the planted product words")
        return 1
    faults = word_faults(args.source)
    for fault in faults:
        print(fault)
    print(f"{len(faults)} product words under webapp/")
    return 1 if faults else 0


def a_header_of(source, folder):
    for path in files_under(os.path.join(source, folder)):
        if path.endswith((".hpp", ".h")):
            return os.path.relpath(path, source)
    return None


def compile_command_of(entries, target):
    """The build's own command for one source of `target`, as an argument list."""
    marker = f"CMakeFiles/{target}.dir/"
    for entry in entries:
        arguments = entry.get("arguments") or shlex.split(entry["command"])
        if any(marker in argument for argument in arguments):
            return arguments, entry["directory"], entry["file"]
    return None


def planted_command(arguments, source_file, planted):
    """The command with its source, output and dependency file swapped for a syntax check
    of the planted file."""
    command = []
    skip = False
    for argument in arguments:
        if skip:
            skip = False
            continue
        if argument in ("-o", "-MF", "-MT", "-MQ", "-c"):
            skip = True
            continue
        if argument in ("-MD", "-MMD") or argument == source_file:
            continue
        command.append(argument)
    return command + ["-fsyntax-only", planted]


def check_compiles(args):
    with open(args.compile_commands) as f:
        entries = json.load(f)
    with tempfile.TemporaryDirectory(prefix="layer-compile.") as work:
        return compile_layers(args, entries, work)


def compile_layers(args, entries, work):
    faults = 0
    checked = 0
    all_folders = [layer.own for layer in args.layer]
    for layer in args.layer:
        found = None
        for target in layer.targets:
            found = compile_command_of(entries, target)
            if found:
                break
        if not found:
            print(f"layer {layer.name}: no compile command of {', '.join(layer.targets)}")
            faults += 1
            continue
        arguments, directory, source_file = found

        def compile(text, name):
            planted = os.path.join(work, f"{layer.name}_{name}.cpp")
            with open(planted, "w") as f:
                f.write(text)
            return subprocess.run(planted_command(arguments, source_file, planted),
                                  cwd=directory, capture_output=True, text=True)

        # What the layer may see, it finds: so a refusal below is about visibility.
        seen = "".join(
            f'#if !__has_include("{header}")\n#error cannot see {header}\n#endif\n'
            for header in filter(None, (a_header_of(args.source, v) for v in layer.visible)))
        done = compile(seen, "sees")
        if done.returncode != 0:
            print(f"layer {layer.name}: the build's command does not see its own layers:\n"
                  f"{done.stderr}")
            faults += 1
        for folder in all_folders:
            if folder in layer.visible:
                continue
            header = a_header_of(args.source, folder)
            if header is None:
                continue
            checked += 1
            done = compile(f'#include "{header}"\n', folder.replace("/", "_"))
            if done.returncode == 0:
                print(f'layer {layer.name}: the build accepts an upward include of "{header}"')
                faults += 1
            elif f"{header}: No such file or directory" not in done.stderr:
                print(f'layer {layer.name}: including "{header}" failed, but not for want of '
                      f"the file:\n{done.stderr}")
                faults += 1
    print(f"{checked} planted upward includes, {faults} faults")
    return 1 if faults or checked == 0 else 0


def main():
    args = parse_args()
    if not args.layer:
        print("no layers given")
        return 1
    if args.check == "compiles":
        return check_compiles(args)
    if args.check == "includes":
        return check_includes(args)
    return check_words(args)


if __name__ == "__main__":
    sys.exit(main())
