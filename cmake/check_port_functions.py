#!/usr/bin/env python3
"""Every port function the hardware abstraction declares, defined by a port.

Reads the function declarations of the port interface (the headers in
targets/quor_hal/port/) and the symbols a port's libraries define (nm), and
names each declared function the port does not define. Run when a port's
library is built, so that a port function added to the interface without
its implementation in every port stops the build here, naming the function
and the port, before any image or program fails to link.

  check_port_functions.py --port NAME --headers DIR [--nm NM] LIBRARY...

Exit status 0 when the port defines every function, 1 otherwise.
"""
import argparse
import glob
import os
import re
import subprocess
import sys

COMMENT_RE = re.compile(r'/\*.*?\*/|//[^\n]*', re.S)
NAME_RE = re.compile(r'\b(quor_port_[A-Za-z0-9_]+)\s*\(')


def closing(text, start, open_char, close_char):
    """Index just past the bracket that closes the one at `start`."""
    depth = 0
    for i in range(start, len(text)):
        if text[i] == open_char:
            depth += 1
        elif text[i] == close_char:
            depth -= 1
            if depth == 0:
                return i + 1
    return len(text)


def declared_functions(header):
    """Names declared (not defined inline) in a header, in order."""
    text = COMMENT_RE.sub(' ', open(header).read())
    text = re.sub(r'^\s*#.*$', ' ', text, flags=re.M)
    names = []
    pos = 0
    while True:
        m = NAME_RE.search(text, pos)
        if not m:
            return names
        after = closing(text, m.end() - 1, '(', ')')
        rest = text[after:].lstrip()
        if rest.startswith('{'):
            # An inline definition: nothing to link, and the calls in its
            # body are not declarations.
            body = after + (len(text) - after - len(rest))
            pos = closing(text, body, '{', '}')
            continue
        if rest.startswith(';') and m.group(1) not in names:
            names.append(m.group(1))
        pos = after


def defined_symbols(nm, libraries):
    defined = set()
    for lib in libraries:
        out = subprocess.run([nm, '-g', '--defined-only', lib], capture_output=True, text=True, check=True).stdout
        for line in out.splitlines():
            parts = line.split()
            if len(parts) == 3 and parts[1] in ('T', 'W'):
                defined.add(parts[2])
    return defined


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument('--port', required=True)
    parser.add_argument('--headers', required=True)
    parser.add_argument('--nm', default='nm')
    parser.add_argument('libraries', nargs='+')
    args = parser.parse_args()
    defined = defined_symbols(args.nm, args.libraries)
    missing = []
    for header in sorted(glob.glob(os.path.join(args.headers, '*.h'))):
        for name in declared_functions(header):
            if name not in defined:
                missing.append((name, os.path.basename(header)))
    for name, header in missing:
        print(f'port {args.port}: {name} ({header}) has no implementation', file=sys.stderr)
    if missing:
        print(f'port {args.port}: {len(missing)} port function(s) missing: each port implements every function '
              f'declared in targets/quor_hal/port/*.h, as an inert one where its board lacks the block '
              f'(as targets/mps2_an505/port.cc does)', file=sys.stderr)
        return 1
    return 0


if __name__ == '__main__':
    sys.exit(main())
