#!/usr/bin/env python3
# SPDX-License-Identifier: Apache-2.0
"""Checks that the set-up step installs everything a build used, group by group.

Usage: tools/check-deps.py BUILD_DIR [GROUP...]

Reads from a finished Ninja build the files it used outside the source and
build trees: the headers of every compiled object (`ninja -t deps`), every
input of every link (the linker command the compiler driver runs, from `-###`,
with each -l resolved the way the linker searches), the CMake files read at
configure time, and the compilers, linker, CMake and Ninja. Finds the Debian
package owning each file (`dpkg -S`).

Each file counts for the part of the build that used it, known by the output's
folder: the Python module, the tests and fuzz targets, the benchmarks, the peer
comparisons, or else the library, host programs and examples. A part may use
the packages of the `build` group, of its own group (see PART_GROUPS) and of
the GROUPs named on the command line (for a whole build that only `make test`
makes, such as the sanitizer or i386 builds: `test`); the configure step may
use those of every part the build has. The check fails naming every package
that the allowed groups of tools/install-deps.sh neither name nor pull in
through the Depends and Pre-Depends of a named package, and every file that no
package owns (a fresh machine would lack it).
"""
import os
import re
import shlex
import subprocess
import sys
from collections import defaultdict, deque

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))

# The compiler toolchain's own runtime and headers: on every machine that
# compiles at all.
TOOLCHAIN = {"libc6", "libc6-dev", "linux-libc-dev", "libstdc++6", "libgcc-s1"}

# Output folders (relative to the build directory) and the install-deps.sh
# groups their part of the build may use besides `build`; anything else is the
# library, the host programs or the examples.
PART_GROUPS = [("python/", {"python"}), ("tests/", {"test"}), ("fuzz/", {"test"}),
               ("bench/peers/", {"peers"}), ("bench/", {"bench"})]
CONFIGURE = "configure"

# Linker options whose value is the next argument.
LINKER_OPTIONS_WITH_VALUE = {"-o", "-m", "-plugin", "-dynamic-linker", "-rpath", "-rpath-link",
                             "-soname", "-h", "-z", "-T", "-e", "--sysroot", "--version-script",
                             "--dynamic-list"}
# Of those, the ones naming a file the link reads.
LINKER_FILE_OPTIONS = {"-plugin", "-dynamic-linker", "-T", "--version-script", "--dynamic-list"}


def run(args, cwd=None, check=True):
    result = subprocess.run(args, cwd=cwd, capture_output=True, text=True)
    if check and result.returncode != 0:
        sys.exit(f"check-deps: {' '.join(args)} failed:\n{result.stderr}")
    return result


def named_packages(groups):
    out = run([os.path.join(ROOT, "tools", "install-deps.sh"), "--list"] + sorted(groups)).stdout
    return [line.strip() for line in out.splitlines() if line.strip()]


def part_of(output):
    """The part of the build an output (path relative to the build) belongs to."""
    output = os.path.normpath(output)
    return next((prefix for prefix, _ in PART_GROUPS if output.startswith(prefix)), "")


def groups_of(part, extra, parts):
    if part == CONFIGURE:
        return {"build"} | extra | {g for p in parts for g in groups_of(p, extra, ())}
    return {"build"} | extra | dict(PART_GROUPS).get(part, set())


# ------------------------------------------------------------ files used --

def cache_value(build, key):
    with open(os.path.join(build, "CMakeCache.txt")) as f:
        for line in f:
            if line.startswith(key + ":"):
                return line.split("=", 1)[1].strip()
    return ""


def header_files(build):
    """The headers the compiled objects read, with the parts that read each.
    Clang also records headers that were only tested for with __has_include
    (libstdc++ tests for a parallel back end that way): a file that some header
    probes and none includes is left out, since a machine without it builds
    the same."""
    out = run(["ninja", "-C", build, "-t", "deps"]).stdout
    parts_of = defaultdict(set)
    part = ""
    for line in out.splitlines():
        if line.startswith((" ", "\t")):
            if line.strip():
                parts_of[os.path.normpath(os.path.join(build, line.strip()))].add(part)
        elif ": #deps" in line:
            part = part_of(line.split(": #deps", 1)[0])
    files = set(parts_of)
    included, probed = set(), set()
    for path in files:
        try:
            with open(path, errors="replace") as f:
                text = f.read()
        except OSError:
            continue
        included.update(re.findall(r'^\s*#\s*include(?:_next)?\s*[<"]([^>"]+)[>"]', text, re.M))
        probed.update(re.findall(r'__has_include(?:_next)?\s*\(\s*[<"]([^>"]+)[>"]', text))

    def named_by(path, names):
        return any(path.endswith("/" + name) for name in names)

    return {p: parts_of[p] for p in files
            if named_by(p, included) or not named_by(p, probed - included)}


def configure_files(build):
    """The files CMake read at configure time: the implicit inputs of the
    edge that regenerates build.ninja."""
    with open(os.path.join(build, "build.ninja")) as f:
        text = f.read().replace("$\n", " ")
    for line in text.splitlines():
        if line.startswith("build build.ninja") and "RERUN_CMAKE" in line:
            inputs = line.split("|", 1)[1] if "|" in line else ""
            for token in re.split(r"(?<!\$) +", inputs.replace("||", " ")):
                if token:
                    yield os.path.join(build, token.replace("$ ", " ").replace("$:", ":"))


class Linker:
    """Resolves the inputs of linker command lines as the linker finds them."""

    def __init__(self):
        self.default_dirs = {}

    def search_dirs(self, program, emulation):
        key = (program, emulation)
        if key not in self.default_dirs:
            args = [program] + (["-m", emulation] if emulation else []) + ["--verbose"]
            out = run(args, check=False).stdout
            found = re.findall(r'SEARCH_DIR\("=?([^"]+)"\)', out)
            self.default_dirs[key] = found
        return self.default_dirs[key]

    def inputs(self, argv, cwd):
        """Yields (file, None) for each file the link reads, or (None, message)
        for a library it cannot find."""
        program, args = argv[0], argv[1:]
        if os.path.basename(program) == "collect2":  # gcc's wrapper around ld
            yield program, None
            program = "ld"
        emulation = args[args.index("-m") + 1] if "-m" in args[:-1] else None
        dirs = [a[2:] for a in args if a.startswith("-L") and len(a) > 2]
        dirs += [args[i + 1] for i, a in enumerate(args[:-1]) if a == "-L"]
        dirs += self.search_dirs(program, emulation)
        yield os.path.realpath(program_path(program)), None
        static = "-static" in args
        skip = False
        for i, a in enumerate(args):
            if skip:
                skip = False
                if args[i - 1] in LINKER_FILE_OPTIONS:
                    yield os.path.join(cwd, a), None
                continue
            if a in LINKER_OPTIONS_WITH_VALUE or a == "-L" or a == "-l":
                skip = True
                if a == "-l":
                    yield self.library(args[i + 1], dirs, static)
                continue
            if a in ("-Bstatic", "-dn", "-non_shared"):
                static = True
            elif a in ("-Bdynamic", "-dy", "-call_shared"):
                static = False
            elif a.startswith("-l"):
                yield self.library(a[2:], dirs, static)
            elif not a.startswith("-"):
                yield os.path.join(cwd, a), None

    @staticmethod
    def library(name, dirs, static):
        names = [name[1:]] if name.startswith(":") else (
            [f"lib{name}.a"] if static else [f"lib{name}.so", f"lib{name}.a"])
        for d in dirs:
            for n in names:
                path = os.path.normpath(os.path.join(d, n))
                if os.path.isfile(path):
                    return path, None
        return None, f"-l{name}: not found in {' '.join(dirs)}"


def program_path(name):
    if os.sep in name:
        return name
    for d in os.environ.get("PATH", "").split(os.pathsep):
        if os.access(os.path.join(d, name), os.X_OK):
            return os.path.join(d, name)
    return name


def script_inputs(path):
    """The files a linker script (such as libc.so) names."""
    try:
        with open(path, "rb") as f:
            head = f.read(4096)
    except OSError:
        return []
    if head.startswith(b"\x7fELF") or b"\0" in head:
        return []
    text = head.decode("ascii", "replace")
    return re.findall(r"(/[^\s()]+)", re.sub(r"/\*.*?\*/", "", text, flags=re.S))


def link_files(build, compilers):
    """Every file read by the links of the build, from the linker command line
    that the compiler driver prints for each (-###), and the compilers; as
    (part, file, problem)."""
    linker = Linker()
    out = run(["ninja", "-C", build, "-t", "commands"]).stdout
    for line in out.splitlines():
        for command in line.split(" && "):
            argv = shlex.split(command)
            if not argv or os.path.basename(argv[0]) not in compilers:
                continue
            part = part_of(argv[argv.index("-o") + 1]) if "-o" in argv[:-1] else ""
            yield part, os.path.realpath(program_path(argv[0])), None
            if "-c" in argv or "-o" not in argv[:-1]:
                continue
            output = os.path.join(build, argv[argv.index("-o") + 1])
            if not os.path.exists(output):
                continue  # not built in this build directory
            driver = run(argv + ["-###"], cwd=build, check=False).stderr
            for printed in driver.splitlines():
                words = shlex.split(printed) if printed.startswith(" ") else []
                if words and os.path.basename(words[0]) in ("collect2", "ld", "ld.bfd", "ld.gold",
                                                            "ld.lld"):
                    for path, problem in linker.inputs(words, build):
                        yield part, path, problem
                        if path:
                            for inner in script_inputs(path):
                                yield part, inner, None


# ------------------------------------------------------------- packages --

def usrmerge_alias(path):
    """The same file under the other half of the merged /usr layout: dpkg
    records a file where its package put it, /lib or /usr/lib."""
    for top in ("/lib", "/lib32", "/lib64", "/libx32", "/bin", "/sbin"):
        if path.startswith(top + "/"):
            return "/usr" + path
        if path.startswith("/usr" + top + "/"):
            return path[4:]
    return None


def owners(paths):
    """Maps each path to the set of packages owning it (empty if none)."""
    variants = {}
    for p in paths:
        candidates = [p, os.path.realpath(p)]
        candidates += [a for a in map(usrmerge_alias, candidates) if a]
        variants[p] = list(dict.fromkeys(candidates))
    queries = sorted({c for cs in variants.values() for c in cs})
    found = defaultdict(set)
    for start in range(0, len(queries), 1000):
        out = run(["dpkg-query", "-S"] + queries[start:start + 1000], check=False).stdout
        for line in out.splitlines():
            if line.startswith("diversion by") or ": " not in line:
                continue
            packages, path = line.split(": ", 1)
            for package in packages.split(", "):
                found[path].add(package.split(":")[0])
    result = {}
    for p, cs in variants.items():
        # The file under the name the build used decides (a -dev package's
        # link name); its target's package only when that name has none.
        result[p] = next((found[c] for c in cs if found[c]), set())
    return result


def installed_packages():
    """{name: [[alternative, ...] per Depends/Pre-Depends entry]}, and the
    installed providers of each virtual name."""
    fmt = "${binary:Package}\t${db:Status-Abbrev}\t${Pre-Depends}\t${Depends}\t${Provides}\n"
    out = run(["dpkg-query", "-W", "-f", fmt]).stdout
    depends, provides = {}, defaultdict(set)

    def names(field):
        return [[re.sub(r"\s*\(.*?\)|:\S+|\s", "", alt) for alt in entry.split("|")]
                for entry in field.split(",") if entry.strip()]

    for line in out.splitlines():
        fields = line.split("\t")
        if len(fields) < 5 or fields[1][1:2] != "i":  # not installed
            continue
        name = fields[0].split(":")[0]
        depends.setdefault(name, []).extend(names(fields[2]) + names(fields[3]))
        for virtual in names(fields[4]):
            provides[virtual[0]].add(name)
    return depends, provides


def closure(roots, depends, provides):
    """Packages the named ones install: each Depends/Pre-Depends entry is met
    by its first alternative that is installed here (a package or the
    installed providers of a virtual name). Returns {package: parent}."""
    parent = {r: None for r in roots if r in depends}
    queue = deque(parent)
    while queue:
        package = queue.popleft()
        for alternatives in depends[package]:
            for alt in alternatives:
                met = [alt] if alt in depends else sorted(provides.get(alt, ()))
                if met:
                    for m in met:
                        if m not in parent:
                            parent[m] = package
                            queue.append(m)
                    break
    return parent


def chain(package, parent):
    links = [package]
    while parent.get(links[-1]):
        links.append(parent[links[-1]])
    return " > ".join(reversed(links))


# ----------------------------------------------------------------- main --

def main():
    if len(sys.argv) < 2 or sys.argv[1].startswith("-"):
        sys.exit(__doc__)
    build = os.path.abspath(sys.argv[1])
    extra = set(sys.argv[2:])
    source = os.path.realpath(cache_value(build, "CMAKE_HOME_DIRECTORY") or ROOT)
    compilers = {os.path.basename(cache_value(build, f"CMAKE_{lang}_COMPILER"))
                 for lang in ("C", "CXX")} - {""}

    # Every file used, with the parts of the build that used it.
    used, problems = defaultdict(set), []
    for path, parts in header_files(build).items():
        used[path] |= parts
    for path in configure_files(build):
        used[path].add(CONFIGURE)
    for part, path, problem in link_files(build, compilers):
        if problem:
            problems.append(problem)
        else:
            used[path].add(part)
    for key in ("CMAKE_COMMAND", "CMAKE_MAKE_PROGRAM"):
        used[cache_value(build, key)].add("")
    # A link name and the file it leads to often come from two packages (a
    # -dev package and the library's): both count.
    own_trees = (source + os.sep, os.path.realpath(build) + os.sep, build + os.sep)
    files = defaultdict(set)
    for path, parts in used.items():
        if not path:
            continue
        for p in {os.path.normpath(path), os.path.realpath(path)}:
            if (not os.path.realpath(p).startswith(own_trees) and not p.startswith(own_trees)
                    and os.path.exists(p)):
                files[p] |= parts
    parts = {p for ps in files.values() for p in ps} - {CONFIGURE}

    depends, provides = installed_packages()
    allowed = {}   # part: {package: parent} of the packages its groups install
    named_anywhere = set()
    for part in parts | {CONFIGURE}:
        groups = groups_of(part, extra, parts)
        named = named_packages(groups)
        named_anywhere.update(named)
        allowed[part] = (sorted(groups), closure(named, depends, provides))
    not_installed = sorted(n for n in named_anywhere if n not in depends)

    owned = owners(sorted(files))
    unowned = [path for path, packages in owned.items() if not packages]
    files_of = defaultdict(list)
    for path, packages in owned.items():
        for package in packages:
            files_of[package].append(path)

    def met(package, part):
        return package in allowed[part][1] or package in TOOLCHAIN

    # A file is there on a fresh machine when any package owning it is
    # installed by the groups of every part that used it.
    missing = defaultdict(set)   # package: parts whose groups lack it
    for path, packages in owned.items():
        for part in files[path]:
            if packages and not any(met(p, part) for p in packages):
                for p in packages:
                    missing[p].add(part)

    print(f"{len(files)} files outside the tree used by {os.path.relpath(build, ROOT)}, "
          f"from {len(files_of)} Debian packages:")
    everything = {}
    for part in allowed:
        for package, parent in allowed[part][1].items():
            everything.setdefault(package, (parent, allowed[part][1]))
    for package in sorted(files_of):
        if package in missing:
            how = "MISSING"
        elif package in everything:
            parent, tree = everything[package]
            how = "named" if parent is None else "via " + chain(package, tree)
        elif package in TOOLCHAIN:
            how = "toolchain"
        else:
            how = "shares its files with an installed one"
        found = files_of[package]
        more = f" (+{len(found) - 1})" if len(found) > 1 else ""
        print(f"  {package:26} {found[0]}{more}\n      {how}")

    def part_name(part):
        return {CONFIGURE: "the configure step", "": "the library, host programs or examples"
                }.get(part, part.rstrip("/"))

    failed = False
    if not_installed:
        print("named in tools/install-deps.sh but not installed here (run it): "
              + " ".join(not_installed))
    if missing:
        failed = True
        print(f"\nFAILED: {len(missing)} package(s) own files the build used but are neither "
              "named in the groups of tools/install-deps.sh that the part using them installs "
              "nor required by a package named there:")
        for package in sorted(missing):
            where = "; ".join(f"{part_name(part)} (groups {' '.join(allowed[part][0])})"
                              for part in sorted(missing[package]))
            print(f"  {package}: used by {where}: {', '.join(files_of[package][:4])}"
                  + (" ..." if len(files_of[package]) > 4 else ""))
        print("Add each to the group of tools/install-deps.sh that the part using it installs.")
    if unowned:
        failed = True
        print(f"\nFAILED: {len(unowned)} file(s) the build used belong to no Debian package "
              "(installed by hand or by another tool), so a fresh machine lacks them:")
        for path in unowned[:20]:
            print("  " + path)
        if len(unowned) > 20:
            print(f"  ... and {len(unowned) - 20} more")
        print("Build against files from Debian packages and add those to tools/install-deps.sh.")
    if problems:
        failed = True
        print("\nFAILED: link inputs not found:")
        for problem in sorted(set(problems)):
            print("  " + problem)
    if failed:
        sys.exit(1)
    print("dependency check passed: each part's groups in tools/install-deps.sh install "
          "every package it used")


if __name__ == "__main__":
    main()
