#!/usr/bin/env python3
"""Builds the lexer benchmark's large text, or the memory benchmark's corpus, from PostgreSQL's
regression SQL.

usage: make-pg-regress-sql.py SQL_DIR OUT [COPIES]
       make-pg-regress-sql.py --files SQL_DIR OUT_DIR

SQL_DIR is src/test/regress/sql of a PostgreSQL source tree (Debian's source package of the server:
with a deb-src entry in the apt sources, `apt-get source --download-only postgresql-15`, then
unpack the orig tarball). The files are joined in name order, all but the tests of psql itself, and
without what only psql reads: lines that are meta-commands, trailing meta-commands such as
"\\gset", and the data lines of COPY ... FROM STDIN up to their "\\.". Lines on which PostgreSQL's
own scanner (libpg_query) stops with an error are dropped too, so that the scanner reads the whole
text. The joined text is repeated COPIES times (8 by default, about 30 MB).

With --files, each file becomes a script of its own in OUT_DIR (made if missing), cleaned the same
way, named after its place in the regression schedule (SQL_DIR/../parallel_schedule, when there is
one: "000-test_setup.sql", ...; the files it does not list follow in name order), for
bench_regress_memory, which runs each as one run. There the data files the tests load through a
psql variable (`\\set filename :abs_srcdir '/data/onek.data'`, then `COPY onek FROM :'filename'`)
are named in place, as paths of SQL_DIR/.., which the database server reads itself.
"""
import ctypes
import ctypes.util
import pathlib
import re
import sys

TRAILING_META = re.compile(rb"\s\\(?:g|gx|gset|gexec|gdesc|crosstabview|bind)\b.*$")
# A backslash command inside a line, looked for outside simple quotes; "\\;" anywhere.
INLINE_META = re.compile(rb"\\;|(?:^|\s)\\[a-z]", re.IGNORECASE)
QUOTED = re.compile(rb"'[^']*'")
COPY_FROM_STDIN = re.compile(rb"\bfrom\s+stdin\b", re.IGNORECASE)


def without_meta_commands(text: bytes) -> bytes:
    out = []
    in_copy_data = False
    for line in text.split(b"\n"):
        if in_copy_data:
            in_copy_data = line.strip() != b"\\."
            continue
        line = TRAILING_META.sub(b"", line)
        if (line.lstrip().startswith(b"\\") or INLINE_META.search(QUOTED.sub(b"", line))
                or b"\\'" in line):
            continue
        if line.lstrip().lower().startswith(b"copy") and COPY_FROM_STDIN.search(line):
            in_copy_data = b";" in line
        out.append(line)
    return b"\n".join(out)


class PgQueryError(ctypes.Structure):
    _fields_ = [("message", ctypes.c_char_p), ("funcname", ctypes.c_char_p),
                ("filename", ctypes.c_char_p), ("lineno", ctypes.c_int),
                ("cursorpos", ctypes.c_int), ("context", ctypes.c_char_p)]


class PgQuerySplitResult(ctypes.Structure):
    _fields_ = [("stmts", ctypes.c_void_p), ("n_stmts", ctypes.c_int),
                ("stderr_buffer", ctypes.c_char_p), ("error", ctypes.POINTER(PgQueryError))]


def without_scanner_errors(text: bytes) -> bytes:
    lib = ctypes.CDLL(ctypes.util.find_library("pg_query") or "libpg_query.so")
    lib.pg_query_split_with_scanner.restype = PgQuerySplitResult
    lib.pg_query_split_with_scanner.argtypes = [ctypes.c_char_p]
    lib.pg_query_free_split_result.argtypes = [PgQuerySplitResult]
    while True:
        result = lib.pg_query_split_with_scanner(text)
        error = result.error
        # The scanner counts its error position in characters from 1.
        cursor = error.contents.cursorpos if error else 0
        lib.pg_query_free_split_result(result)
        if not error:
            return text
        chars = text.decode("utf-8", errors="surrogateescape")
        at = len(chars[:max(cursor - 1, 0)].encode("utf-8", errors="surrogateescape"))
        start = text.rfind(b"\n", 0, at) + 1
        end = text.find(b"\n", at)
        text = text[:start] + (text[end + 1:] if end >= 0 else b"")


SET_SOURCE_PATH = re.compile(rb"^\\set\s+(\w+)\s+:abs_srcdir\s+'([^']*)'\s*$")


def with_source_paths(text: bytes, source_dir: pathlib.Path) -> bytes:
    """Puts the paths that psql variables of the source folder name in place of the variables, as
    each is set at that point of the text."""
    paths = {}
    out = []
    for line in text.split(b"\n"):
        found = SET_SOURCE_PATH.match(line.strip())
        if found:
            path = str(source_dir).encode() + found.group(2)
            paths[found.group(1)] = b"'" + path.replace(b"'", b"''") + b"'"
        for name, literal in paths.items():
            line = line.replace(b":'" + name + b"'", literal)
        out.append(line)
    return b"\n".join(out)


def scheduled(sql_dir: pathlib.Path) -> list:
    """The regression files in the order of the schedule, then those it does not list."""
    files = {p.stem: p for p in sql_dir.glob("*.sql") if not p.name.startswith("psql")}
    order = []
    schedule = sql_dir.parent / "parallel_schedule"
    if schedule.exists():
        for line in schedule.read_text().splitlines():
            if line.startswith("test:"):
                order += [name for name in line[5:].split() if name in files]
    order += sorted(name for name in files if name not in order)
    return [files[name] for name in order]


def write_files(sql_dir: pathlib.Path, out_dir: pathlib.Path) -> None:
    out_dir.mkdir(parents=True, exist_ok=True)
    for place, path in enumerate(scheduled(sql_dir)):
        text = with_source_paths(path.read_bytes(), sql_dir.parent.resolve())
        cleaned = without_scanner_errors(without_meta_commands(text) + b"\n")
        (out_dir / f"{place:03d}-{path.name}").write_bytes(cleaned)


def main() -> None:
    if sys.argv[1] == "--files":
        write_files(pathlib.Path(sys.argv[2]), pathlib.Path(sys.argv[3]))
        return
    sql_dir = pathlib.Path(sys.argv[1])
    copies = int(sys.argv[3]) if len(sys.argv) > 3 else 8
    once = without_scanner_errors(b"".join(without_meta_commands(p.read_bytes()) + b"\n"
                                           for p in sorted(sql_dir.glob("*.sql"))
                                           if not p.name.startswith("psql")))
    pathlib.Path(sys.argv[2]).write_bytes(once * copies)


if __name__ == "__main__":
    main()
