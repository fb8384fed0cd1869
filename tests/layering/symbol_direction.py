#!/usr/bin/env python3
"""The module boundaries at link time: no module's objects use a symbol that a
module it may not see defines. Arguments: the nm to use, then for each module
"--module NAME SEES OBJECT...", SEES the folders it sees joined by ";" or ",".
Fails also when a module that sees others uses none of their symbols, so that
the check cannot pass for want of anything to check."""
import subprocess
import sys


def symbols(nm, objects):
    defined, undefined = set(), set()
    out = subprocess.run([nm, *objects], check=True, capture_output=True, text=True).stdout
    for line in out.splitlines():
        fields = line.split()
        if len(fields) == 2 and fields[0] == "U":
            undefined.add(fields[1])
        elif len(fields) == 3 and fields[1] in "TDBRVWGS":
            defined.add(fields[2])
    return defined, undefined


def main(argv):
    nm, rest = argv[1], argv[2:]
    modules = {}
    while rest:
        if rest[0] != "--module" or len(rest) < 3:
            sys.exit(f"usage: {argv[0]} NM --module NAME SEES OBJECT... ...")
        name, sees = rest[1], [s for s in rest[2].replace(",", ";").split(";") if s]
        rest = rest[3:]
        objects = []
        while rest and rest[0] != "--module":
            objects.append(rest.pop(0))
        modules[name] = (sees, symbols(nm, objects))
    bad = 0
    for name, (sees, (_, undefined)) in modules.items():
        used_below = 0
        for other, (_, (defined, _)) in modules.items():
            if other == name:
                continue
            used = sorted(undefined & defined)
            if other in sees:
                used_below += len(used)
            elif used:
                bad += 1
                print(f"{name} uses {other}, which it may not see: {', '.join(used[:5])}")
        print(f"{name}: {used_below} symbols of the modules it sees")
        if used_below == 0 and len(sees) > 1:
            bad += 1
            print(f"{name} uses nothing of {', '.join(s for s in sees if s != name)}: nothing checked")
    return 1 if bad else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
