#!/usr/bin/env python3
"""Holds the firmware libraries to their layers.

Reads the list of firmware libraries that CMake writes (every library
registered with vantrel_firmware_library: its archive, its folder, its
sources and include folders) and the rules in cmake/firmware_layers.txt,
then checks

  * includes: every header a firmware file includes is a firmware header
    outside the host-only folders, or one of the standard and third-party
    headers the rules name; and a firmware folder includes only the folders
    its layer rule names;
  * symbols: what the firmware libraries together leave undefined comes
    from the port interface, the kernel interface, cJSON, zlib, the C
    library or the compiler's run-time helpers.

  check_firmware_layers.py --libs FILE --rules FILE --source DIR --build DIR
                           [--nm NM] [--device]

Exit status 0 when everything holds, 1 with one line per violation.
"""
import argparse
import glob
import os
import re
import subprocess
import sys

SOURCE_SUFFIXES = ('.h', '.hh', '.hpp', '.c', '.cc', '.cpp', '.inc')
INCLUDE_RE = re.compile(r'^\s*#\s*include\s*([<"])([^>"]+)[>"]', re.M)
IDENT_RE = re.compile(r'[A-Za-z_][A-Za-z0-9_]*')
COMMENT_RE = re.compile(r'/\*.*?\*/|//[^\n]*', re.S)


class Rules:
    def __init__(self, path, source):
        self.headers = set()
        self.host_only = []
        self.layers = {}  # folder -> [allowed folders or files]
        self.allowed = {}  # symbol -> where it may come from
        self.patterns = []  # (regex, name)
        self.denied = set()
        self.gaps = {}
        self.device_provides = []
        for number, raw in enumerate(open(path), 1):
            line = raw.strip()
            if not line or line.startswith('#'):
                continue
            key, _, rest = line.partition(' ')
            words = rest.split()
            if key == 'header':
                self.headers.update(words)
            elif key == 'host-only':
                self.host_only += words
            elif key == 'layer':
                folder, _, allowed = rest.partition(':')
                self.layers[folder.strip()] = allowed.split()
            elif key == 'symbols-from':
                name, files = words[0], words[1:]
                for pattern in files:
                    matches = glob.glob(pattern if pattern.startswith('/') else os.path.join(source, pattern))
                    if not matches:
                        sys.exit(f'{path}:{number}: no header matches {pattern}')
                    for header in matches:
                        text = COMMENT_RE.sub(' ', open(header, errors='replace').read())
                        for ident in IDENT_RE.findall(text):
                            self.allowed.setdefault(ident, name)
            elif key == 'symbol-pattern':
                self.patterns += [(re.compile(p + '$'), words[0]) for p in words[1:]]
            elif key == 'deny':
                self.denied.update(words)
            elif key == 'device-provides':
                self.device_provides += words
            elif key == 'gap':
                self.gaps[words[0]] = ' '.join(words[1:])
            else:
                sys.exit(f'{path}:{number}: unknown rule {key}')

    def symbol_source(self, name):
        if name in self.denied:
            return None
        if name in self.allowed:
            return self.allowed[name]
        for regex, where in self.patterns:
            if regex.match(name):
                return where
        return None


def read_libs(path):
    """The CMake list: 'lib NAME ARCHIVE', 'dir DIR', 'src FILE', 'inc DIR'."""
    archives, dirs, sources, includes = [], [], [], []
    for raw in open(path):
        key, _, value = raw.rstrip('\n').partition(' ')
        if key == 'lib':
            archives.append(value.split(' ', 1)[1])
        elif key == 'dir':
            dirs.append(value)
        elif key == 'src':
            sources.append(value)
        elif key == 'inc':
            includes += [d for d in value.split(';') if d]
    return archives, dirs, sources, includes


def within(path, folder):
    return path == folder or path.startswith(folder.rstrip('/') + '/')


def check_includes(rules, source, build, dirs, sources, includes):
    files = set(os.path.realpath(s) for s in sources)
    for d in dirs:
        for root, _, names in os.walk(d):
            files.update(os.path.realpath(os.path.join(root, n)) for n in names if n.endswith(SOURCE_SUFFIXES))
    roots = list(dict.fromkeys(os.path.realpath(i) for i in includes))
    host_only = [os.path.join(source, h) for h in rules.host_only]
    layers = sorted(rules.layers, key=len, reverse=True)

    def layer_of(path):
        rel = os.path.relpath(path, source)
        return next((l for l in layers if within(rel, l)), None)

    problems = []
    for f in sorted(files):
        if within(f, build):
            rel_file = os.path.relpath(f, build)
        else:
            rel_file = os.path.relpath(f, source)
        text = open(f, errors='replace').read()
        own_layer = None if within(f, build) else layer_of(f)
        for m in INCLUDE_RE.finditer(text):
            quoted, name = m.group(1) == '"', m.group(2)
            line = text.count('\n', 0, m.start()) + 1
            close = '"' if quoted else '>'
            where = f'{rel_file}:{line}: #include {m.group(1)}{name}{close}'
            candidates = ([os.path.dirname(f)] if quoted else []) + roots
            hit = next((os.path.realpath(os.path.join(r, name)) for r in candidates
                        if os.path.isfile(os.path.join(r, name))), None)
            inside = hit is not None and (within(hit, source) or within(hit, build))
            if not inside:
                if name not in rules.headers:
                    problems.append(f'{where}: not a header firmware may include (host header or standard '
                                    f'container?); see cmake/firmware_layers.txt')
                continue
            if within(hit, build) and not within(hit, source):
                continue  # generated firmware header
            if any(within(hit, h) for h in host_only):
                problems.append(f'{where}: a host-only header ({os.path.relpath(hit, source)})')
                continue
            target_layer = layer_of(hit)
            if own_layer is None or target_layer is None or target_layer == own_layer:
                continue
            rel_hit = os.path.relpath(hit, source)
            if not any(within(rel_hit, a) for a in rules.layers[own_layer]):
                problems.append(f'{where}: {own_layer} may not include {rel_hit} (layer rule in '
                                f'cmake/firmware_layers.txt)')
    return problems, len(files)


def symbols(nm, archives, defined):
    args = [nm, '--format=posix'] + (['--defined-only'] if defined else ['--undefined-only']) + archives
    out = subprocess.run(args, capture_output=True, text=True)
    if out.returncode != 0:
        sys.exit(f'{nm} failed: {out.stderr.strip()}')
    names = set()
    for line in out.stdout.splitlines():
        parts = line.split()
        # "archive[member]:" headers and blank lines have no type letter.
        if len(parts) >= 2 and len(parts[1]) == 1:
            names.add(parts[0])
    return names


def check_symbols(rules, nm, archives, device):
    defined = symbols(nm, archives, True)
    external = symbols(nm, archives, False) - defined
    problems, notes = [], []
    if device:
        for name in rules.device_provides:
            if name not in defined:
                problems.append(f'symbol {name}: the device build of the firmware must supply it itself; see '
                                f'cmake/firmware_layers.txt')
    for name in sorted(external):
        if name in rules.gaps:
            notes.append(f'note: {name} is still missing from the firmware: {rules.gaps[name]}')
        elif rules.symbol_source(name) is None:
            problems.append(f'symbol {name} ({demangle(name)}): firmware may take it only from the port, the '
                            f'kernel interface, cJSON, zlib or the C library; see cmake/firmware_layers.txt')
    return problems, notes, len(external)


def demangle(name):
    try:
        return subprocess.run(['c++filt', name], capture_output=True, text=True).stdout.strip()
    except OSError:
        return name


def main():
    p = argparse.ArgumentParser(description=__doc__.split('\n')[0])
    p.add_argument('--libs', required=True)
    p.add_argument('--rules', required=True)
    p.add_argument('--source', required=True)
    p.add_argument('--build', required=True)
    p.add_argument('--nm', default='nm')
    p.add_argument('--device', action='store_true', help='the target build: also check what it must supply')
    a = p.parse_args()
    source, build = os.path.realpath(a.source), os.path.realpath(a.build)
    rules = Rules(a.rules, source)
    archives, dirs, sources, includes = read_libs(a.libs)
    include_problems, files = check_includes(rules, source, build, dirs, sources, includes)
    symbol_problems, notes, external = check_symbols(rules, a.nm, archives, a.device)
    for n in notes:
        print(n)
    for problem in include_problems + symbol_problems:
        print(problem)
    if include_problems or symbol_problems:
        print(f'firmware layers: {len(include_problems) + len(symbol_problems)} violation(s)')
        return 1
    print(f'firmware layers: {len(archives)} libraries, {files} files, {external} external symbols, all allowed')
    return 0


if __name__ == '__main__':
    sys.exit(main())
