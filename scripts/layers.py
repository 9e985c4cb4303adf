#!/usr/bin/env python3
"""The component graph of the tree, read from its CMakeLists.txt files and its include lines.

  layers.py check [ROOT]   fails (exit 1) when a file includes a header of a component that its
                           target does not link, directly or through PUBLIC dependencies, or when
                           the link graph has a cycle.
  layers.py graph [ROOT]   prints each component with the components it links.
"""
import os
import re
import sys

INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.M)
LINK = re.compile(r'target_link_libraries\(\s*(\S+)(.*?)\)', re.S)
LIBRARY = re.compile(r'add_library\(\s*(lumra_\w+)\s+(STATIC|INTERFACE|OBJECT)')
EXECUTABLE = re.compile(r'add_executable\(\s*(\w+)')
AREA = re.compile(r'lumra_(?:library|tests)\(\s*NAME\s+(\w+)(.*?)\)', re.S)


def components(root):
    """Maps each folder under src/ that holds a CMakeLists.txt to its target and link lists."""
    found = {}
    for base in ('src', 'tests', 'bench', 'app'):
        for folder, _, files in os.walk(os.path.join(root, base)):
            if 'CMakeLists.txt' not in files:
                continue
            text = open(os.path.join(folder, 'CMakeLists.txt')).read()
            rel = os.path.relpath(folder, root)
            for name, body in AREA.findall(text):
                public, private = split_links(body)
                kind = 'tests' if 'lumra_tests' in text and base == 'tests' else 'library'
                target = f'lumra_{name}_tests' if kind == 'tests' else f'lumra_{name}'
                if kind == 'tests':
                    private.append('lumra_testsupport')  # every test executable links it
                found[target] = dict(folder=rel, public=public, private=private)
            for target, body in LINK.findall(text):
                if target in found:
                    continue
                public, private = split_links(body)
                found[target] = dict(folder=rel, public=public, private=private)
    return found


def split_links(body):
    public, private, mode = [], [], 'public'
    for word in body.replace('\n', ' ').split():
        if word in ('PUBLIC', 'INTERFACE'):
            mode = 'public'
        elif word in ('PRIVATE', 'LIBS', 'SOURCES'):
            mode = 'private' if word != 'SOURCES' else 'sources'
        elif word.startswith('lumra::') and mode != 'sources':
            name = 'lumra_' + word[len('lumra::'):]
            (public if mode == 'public' else private).append(name)
    return public, private


def src_owner(root, header, comps):
    """The library target whose folder holds the header named by an include line, if any."""
    for base in ('src', 'tests'):
        path = os.path.join(root, base, header)
        if os.path.exists(path):
            folder = os.path.relpath(os.path.dirname(path), root)
            for target, info in comps.items():
                if info['folder'] == folder and not target.endswith('_tests'):
                    return target
            return None
    return None


def reachable(target, comps):
    """The target itself and everything it links directly plus their PUBLIC closure."""
    info = comps.get(target)
    if info is None:
        return {target}
    seen = {target}
    todo = list(info['public']) + list(info['private'])
    while todo:
        t = todo.pop()
        if t in seen:
            continue
        seen.add(t)
        todo += comps.get(t, {}).get('public', [])
    return seen


def owning_target(root, path, comps):
    folder = os.path.relpath(os.path.dirname(path), root)
    owners = [t for t, i in comps.items() if i['folder'] == folder]
    # A tests folder may hold both a support library and its test executable: the executable owns
    # the test sources, the library its own.
    return owners


def cycles(comps):
    state, stack, found = {}, [], []

    def visit(t):
        state[t] = 1
        stack.append(t)
        for d in comps.get(t, {}).get('public', []) + comps.get(t, {}).get('private', []):
            if state.get(d) == 1:
                found.append(stack[stack.index(d):] + [d])
            elif d not in state:
                visit(d)
        stack.pop()
        state[t] = 2

    for t in comps:
        if t not in state:
            visit(t)
    return found


def check(root):
    comps = components(root)
    problems = []
    for base in ('src', 'tests', 'bench', 'app'):
        for folder, _, files in os.walk(os.path.join(root, base)):
            for name in files:
                if not name.endswith(('.cpp', '.hpp')):
                    continue
                path = os.path.join(folder, name)
                owners = owning_target(root, path, comps)
                if not owners:
                    parent = folder
                    while not owners and parent != root:
                        parent = os.path.dirname(parent)
                        owners = owning_target(root, os.path.join(parent, 'x'), comps)
                if not owners:
                    continue
                allowed = set()
                for owner in owners:
                    allowed |= reachable(owner, comps)
                for header in INCLUDE.findall(open(path, errors='replace').read()):
                    dep = src_owner(root, header, comps)
                    if dep is not None and dep not in allowed:
                        rel = os.path.relpath(path, root)
                        problems.append(f'{rel}: includes "{header}" of {dep}, which '
                                        f'{"/".join(owners)} does not link')
    for cycle in cycles(comps):
        problems.append('cycle: ' + ' -> '.join(cycle))
    for p in problems:
        print(p)
    return 1 if problems else 0


def graph(root):
    comps = components(root)
    for t in sorted(comps):
        if t.startswith('lumra_') and not t.endswith('_tests'):
            info = comps[t]
            deps = [d[len('lumra_'):] for d in info['public']] + \
                   [d[len('lumra_'):] + '*' for d in info['private'] if d != 'lumra_warnings']
            deps = [d for d in deps if d not in ('warnings', 'warnings*')]
            print(f'{t[len("lumra_"):]:16} -> {" ".join(deps)}')
    print('(* = PRIVATE)')
    return 0


if __name__ == '__main__':
    if len(sys.argv) > 1 and sys.argv[1] in ('--help', '-h'):
        print('usage: python3 scripts/layers.py check|graph [ROOT]\n' + __doc__)
        sys.exit(0)
    if len(sys.argv) < 2 or sys.argv[1] not in ('check', 'graph'):
        print(__doc__, file=sys.stderr)
        sys.exit(2)
    root = os.path.abspath(sys.argv[2] if len(sys.argv) > 2 else
                           os.path.join(os.path.dirname(__file__), '..'))
    sys.exit(check(root) if sys.argv[1] == 'check' else graph(root))
