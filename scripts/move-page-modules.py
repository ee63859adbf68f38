#!/usr/bin/env python3
"""Moves page modules (files or folders under web/) and rewrites every relative import to them.

Usage: scripts/move-page-modules.py OLD=NEW ...   (paths relative to web/, without extension)
       scripts/move-page-modules.py --replay FILE (one OLD=NEW pair a line; '#' starts a comment)

A file that moves keeps pointing at what it imported; a file that imports a moved module gets the
new path. A module moved onto one that exists is merged into it (the old file goes; its
exports must be there already). Only import/export specifiers, import() and vi.mock() strings change, so the same run on
another branch gives the same result (where that branch kept the file, it is moved there too).
"""
import os
import re
import subprocess
import sys

WEB = os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', 'web')
WEB = os.path.normpath(WEB)
EXTS = ('.ts', '.tsx', '.css', '.json', '.mjs', '.js')
SPEC = re.compile(r"""((?:\bfrom\s*|\bimport\s*\(\s*|\bimport\s+|\bvi\.mock\(\s*|\bvi\.importActual[^(]*\(\s*)['"])(\.{1,2}/[^'"]*)(['"])""")


def sources():
    for root, dirs, files in os.walk(WEB):
        dirs[:] = [d for d in dirs if d not in ('node_modules', 'dist') and not d.startswith('.')]
        for f in files:
            if f.endswith(('.ts', '.tsx')):
                yield os.path.relpath(os.path.join(root, f), WEB)


def resolve(path):
    """The file a module path (relative to web/, no extension) names, or None."""
    for cand in [path + e for e in ('.ts', '.tsx')] + [path] + [os.path.join(path, 'index' + e) for e in ('.ts', '.tsx')]:
        if os.path.isfile(os.path.join(WEB, cand)):
            return cand
    return None


def strip_ext(p):
    for e in ('.ts', '.tsx'):
        if p.endswith(e):
            return p[: -len(e)]
    return p


def main(argv):
    pairs = []
    if argv[:1] == ['--replay']:
        for line in open(argv[1]):
            line = line.split('#', 1)[0].strip()
            if line:
                pairs.append(line.split('=', 1))
    else:
        pairs = [a.split('=', 1) for a in argv]
    if not pairs or any(len(p) != 2 for p in pairs):
        sys.exit(__doc__)

    # Which file goes where: a folder pair moves every file below it.
    moves = {}
    for old, new in pairs:
        old, new = old.strip('/'), new.strip('/')
        if os.path.isdir(os.path.join(WEB, old)):
            for root, _, files in os.walk(os.path.join(WEB, old)):
                for f in files:
                    rel = os.path.relpath(os.path.join(root, f), WEB)
                    moves[rel] = os.path.join(new, os.path.relpath(rel, old))
        else:
            src = resolve(old)
            if src is None:
                print(f'skipped (not here): {old}')
                continue
            moves[src] = new + src[len(strip_ext(src)):] if src != old else new
    if not moves:
        return

    # Read every import against the files' places before the move.
    edits = {}
    for f in sources():
        text = open(os.path.join(WEB, f), encoding='utf-8').read()
        here_old = os.path.dirname(f)
        here_new = os.path.dirname(moves.get(f, f))

        def fix(m):
            spec = m.group(2)
            target = os.path.normpath(os.path.join(here_old, spec))
            file = resolve(target)
            if file is None:
                return m.group(0)
            moved = moves.get(file, file)
            if file == target:  # written with its extension (a .css, say)
                new_target = moved
            elif file.endswith(('/index.ts', '/index.tsx')) and not target.endswith('index'):
                new_target = os.path.dirname(moved)
            else:
                new_target = strip_ext(moved)
            rel = os.path.relpath(new_target, here_new)
            if not rel.startswith('.'):
                rel = './' + rel
            return m.group(1) + rel + m.group(3)

        new_text = SPEC.sub(fix, text)
        if new_text != text or f in moves:
            edits[f] = new_text

    for src, dst in moves.items():
        os.makedirs(os.path.dirname(os.path.join(WEB, dst)), exist_ok=True)
        tracked = subprocess.run(['git', 'ls-files', '--error-unmatch', src], cwd=WEB, capture_output=True).returncode == 0
        if os.path.exists(os.path.join(WEB, dst)):  # merged into a module that is already there
            edits.pop(src, None)
            subprocess.run(['git', 'rm', '-q', '-f', src] if tracked else ['rm', src], cwd=WEB, check=True)
        elif tracked:
            subprocess.run(['git', 'mv', src, dst], cwd=WEB, check=True)
        else:
            os.rename(os.path.join(WEB, src), os.path.join(WEB, dst))
    for f, text in edits.items():
        with open(os.path.join(WEB, moves.get(f, f)), 'w', encoding='utf-8') as out:
            out.write(text)
    for d in {os.path.join(WEB, os.path.dirname(src)) for src in moves} | {os.path.join(WEB, o.strip('/')) for o, _ in pairs}:
        while os.path.isdir(d) and not os.listdir(d):
            os.rmdir(d)
            d = os.path.dirname(d)
    print(f'moved {len(moves)} files, rewrote imports in {len(edits)} files')


if __name__ == '__main__':
    main(sys.argv[1:])
