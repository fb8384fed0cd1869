#!/usr/bin/env python3
"""The packer's folders include one another in one direction only: formats/
(ELF and PE read from any bytes) sees none of the others, image/ (the launcher
image written and read back) sees formats/, and pack/ and inspect/ see both
but not each other. Argument: the packer's source folder. Fails also when no
folder includes from another, so that the check cannot pass for want of
anything to check."""
import os
import re
import sys

SEES = {
    "formats": set(),
    "image": {"formats"},
    "pack": {"formats", "image"},
    "inspect": {"formats", "image"},
}
INCLUDE = re.compile(r'^\s*#\s*include\s+"packer/([a-z_]+)/', re.M)


def main(packer):
    faults, crossings = [], 0
    for folder, sees in SEES.items():
        path = os.path.join(packer, folder)
        for name in sorted(os.listdir(path)) if os.path.isdir(path) else []:
            with open(os.path.join(packer, folder, name), encoding="utf-8") as source:
                for other in INCLUDE.findall(source.read()):
                    if other == folder or other not in SEES:
                        continue
                    crossings += 1
                    if other not in sees:
                        faults.append(f"packer/{folder}/{name} includes from packer/{other}/")
    if crossings == 0:
        faults.append("no folder of the packer includes from another: nothing was checked")
    print("\n".join(faults) or "the packer's folders keep their direction")
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1]))
