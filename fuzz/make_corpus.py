#!/usr/bin/env python3
"""Writes the seed corpus of the fuzz targets into fuzz/corpus/.

Needs a C++ compiler (for the self-test packer) and binutils (as, ld).
The corpus is committed; run this again only to change it:
    python3 fuzz/make_corpus.py
"""
import os
import struct
import subprocess
import tempfile

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
CORPUS = os.path.join(ROOT, "fuzz", "corpus")
TRAILER = b"\n---- Bun! ----\n"
RECORD_SIZE = 52


def bundle(modules, entry=0, flags=0, argv=b"", before=b"", after=b"", header=None):
    """A bundle region. Each module is a dict with name, content and the
    optional encoding, loader, format, side, source_map and a 'pointers'
    list that replaces the six (offset, length) pairs outright."""
    blob = bytearray()
    pointers = []
    for m in modules:
        pairs = []
        for field in ("name", "content", "source_map"):
            data = m.get(field, b"")
            pairs.append((len(blob), len(data)))
            blob += data
        pairs += [(0, 0)] * 3
        pointers.append(m.get("pointers", pairs))
    argv_pointer = (len(blob), len(argv))
    blob += argv
    while len(blob) % 8:
        blob.append(0)
    table = len(blob)
    for m, pairs in zip(modules, pointers):
        for offset, length in pairs:
            blob += struct.pack("<II", offset, length)
        blob += bytes([m.get("encoding", 0), m.get("loader", 1), m.get("format", 1), m.get("side", 0)])
    table_length = len(blob) - table
    fields = dict(blob_size=len(blob), table=table, table_length=table_length, entry=entry,
                  argv=argv_pointer, flags=flags)
    fields.update(header or {})
    head = struct.pack("<QIIIIII", fields["blob_size"], fields["table"], fields["table_length"],
                       fields["entry"], fields["argv"][0], fields["argv"][1], fields["flags"])
    return before + bytes(blob) + head + TRAILER + after


def utf16(text):
    return text.encode("utf-16-le")


def write(target, name, data):
    directory = os.path.join(CORPUS, target)
    os.makedirs(directory, exist_ok=True)
    assert len(data) < 64 * 1024, name
    with open(os.path.join(directory, name), "wb") as out:
        out.write(data)


def selftest_bundle(work):
    packer = os.path.join(work, "pack")
    subprocess.run(["c++", "-std=c++20", "-O1", "-o", packer, os.path.join(ROOT, "data/selftest/pack.cpp")],
                   check=True)
    out = os.path.join(work, "selftest.bun")
    subprocess.run([packer, os.path.join(ROOT, "data/selftest"), out], check=True)
    with open(out, "rb") as f:
        return f.read()


def assemble(work, name, source, bits=64, link=False):
    """An ELF object (or, with link, a small executable) from assembly text."""
    s = os.path.join(work, name + ".s")
    o = os.path.join(work, name + ".o")
    with open(s, "w") as f:
        f.write(source)
    subprocess.run(["as", "--32" if bits == 32 else "--64", "-o", o, s], check=True)
    result = o
    if link:
        result = os.path.join(work, name + ".exe")
        emulation = "elf_i386" if bits == 32 else "elf_x86_64"
        subprocess.run(["ld", "-m", emulation, "-N", "-s", "-e", "0", "-o", result, o], check=True)
    with open(result, "rb") as f:
        return f.read()


def incbin_section(path, flags='"a",@progbits', unique=None):
    name = ".bun"
    extra = f",unique,{unique}" if unique is not None else ""
    return f"\t.section {name},{flags}{extra}\n\t.incbin \"{path}\"\n"


def main():
    with open(os.path.join(ROOT, "tests/fixtures/real-bun/bun-section.bin"), "rb") as f:
        real = f.read()
    with tempfile.TemporaryDirectory() as work:
        selftest = selftest_bundle(work)

        # --- bundle regions: one control byte (verbosity, patterns, directory), then the region
        small = [
            dict(name=b"/$bunfs/root/app.js", content=b"console.log(1)\n", source_map=b"{}", loader=1),
            dict(name=b"/$bunfs/root/lib/x.min.js", content=b"x", loader=0, format=2, side=1),
            dict(name=b"B:\\~BUN\\root\\notes.txt", content=b"caf\xe9", encoding=1, loader=13),
            dict(name=b"/$bunfs/root/hi.txt", content=utf16("h\u00e9\U0001F4A9\n"), encoding=2, loader=13),
        ]
        regions = {
            "selftest": selftest,
            "real-bun": real,
            "empty-table": bundle([], entry=7),
            "four-modules": bundle(small, entry=3, flags=5, argv=b"--flag\0"),
            "junk-around": bundle(small[:2], before=b"\x7fELF junk\n", after=b"\n---- Bun! --"),
            "two-trailers": bundle(small[:1]) + bundle(small[1:3], entry=1),
            "unsafe-names": bundle([
                dict(name=b"..", content=b"a"),
                dict(name=b"", content=b"b"),
                dict(name=b"/$bunfs/a/../../b", content=b"c"),
                dict(name=b"/$bunfs/C:/x.js", content=b"d"),
                dict(name=b"a/./b//c\0hidden", content=b"e"),
                dict(name=b"ctl\x01\x7f\n.txt", content=b"f"),
                dict(name=b"*star?[x].js", content=b"g"),
            ]),
            "odd-utf16": bundle([
                dict(name=b"/$bunfs/odd.txt", content=b"A\x00\x3d\xd8\x00\xdcB", encoding=2),
                dict(name=b"/$bunfs/enc3.bin", content=b"\xff", encoding=3, loader=21, format=3, side=2),
            ]),
            "bad-bytecode": bundle([
                dict(name=b"/$bunfs/ok.js", content=b"ok"),
                dict(name=b"/$bunfs/bad.js", encoding=0,
                     pointers=[(0, 13), (0, 2), (0, 0), (0xFFFFFFF0, 0x20), (0, 0), (0, 0)]),
            ]),
            "bad-name": bundle([dict(name=b"n", pointers=[(0xFFFFFFFF, 1)] + [(0, 0)] * 5)]),
            "blob-too-big": bundle(small[:1], header=dict(blob_size=1 << 40)),
            "table-51": bundle(small[:1], header=dict(table_length=51)),
            "entry-out": bundle(small[:2], entry=2),
            "argv-out": bundle([], argv=b"", header=dict(argv=(0xFFFFFFFF, 1))),
        }
        for index, (name, region) in enumerate(regions.items()):
            # Spread the seeds over verbosities, pattern sets and directories.
            write("bundle", name, bytes([(index * 7) % 48]) + region)
        write("bundle", "selftest-v2-select", bytes([2 + 3 * 3]) + selftest)
        write("bundle", "real-bun-v1-exclude", bytes([1 + 3 * 2 + 12]) + real)

        # --- stored names
        names = {
            "posix": b"/$bunfs/root/src/index.js",
            "windows": b"B:\\~BUN\\root\\app.js",
            "drive": b"C:\\\\Users\\a\\b.js",
            "drive-twice": b"C:D:x",
            "forward-windows": b"B:/~BUN/root/app.js",
            "unc": b"//srv/share/a.txt",
            "upper-prefix": b"/$BUNFS/a",
            "climb": b"a/../../b",
            "dots": b"a/./b//c/.../..x/.x",
            "zero": b"/$bunfs/x\0/../../y",
            "double-prefix": b"/$bunfs//$bunfs/B:\\~BUN\\a",
            "glob": b"/$bunfs/[a]*?\\x",
        }
        for name, data in names.items():
            write("names", name, data)

        # --- UTF-16LE contents
        texts = {
            "pair": bytes.fromhex("3dd8a9dc"),
            "lone-low": bytes.fromhex("00dc"),
            "lone-high-last": bytes.fromhex("3dd8"),
            "odd": bytes.fromhex("410042"),
            "bom": bytes.fromhex("fffe"),
            "high-then-ascii": bytes.fromhex("3dd84100"),
            "mixed": utf16("ascii run, then \u00e9\u4e2d\U0001F600 and \0 zero") + bytes.fromhex("00d800d8ffdb"),
        }
        # The self-test's UTF-16 module and the real bundle's UTF-16 module.
        hua_at = selftest.index(b"/$bunfs/tests/UTF-16/hua.txt") + len(b"/$bunfs/tests/UTF-16/hua.txt")
        texts["selftest-hua"] = selftest[hua_at:hua_at + 30]
        greeting_at = real.index(b"greeting-d6zpg5c7.txt") + len(b"greeting-d6zpg5c7.txt")
        texts["real-greeting"] = real[greeting_at:greeting_at + 62]
        for name, data in texts.items():
            write("utf16", name, data)

        # --- whole files: one control byte (-s choice, verbosity), then the file
        paths = {}
        for name, region in (("selftest", selftest), ("real", real), ("four", regions["four-modules"]),
                             ("fifteen", TRAILER[:15]), ("notrailer", b"no trailer here\n")):
            paths[name] = os.path.join(work, name + ".bin")
            with open(paths[name], "wb") as f:
                f.write(region)
        # Sections 1 to 3 are .text, .data and .bss; eight more put .bun at 12.
        padding = "".join(f"\t.section .pad{i},\"a\",@progbits\n\t.byte {i}\n" for i in range(8))
        elves = {
            "object-selftest": (0x04, assemble(work, "o1", incbin_section(paths["selftest"]))),
            "object-at-12": (0x02, assemble(work, "o2", padding + incbin_section(paths["four"]))),
            "object-at-12-wrong-s": (0x06, assemble(work, "o2b", incbin_section(paths["four"]))),
            "two-sections": (0x04, assemble(work, "o3", incbin_section(paths["selftest"], unique=1)
                                            + incbin_section(paths["four"], unique=2))),
            "nobits-and-short": (0x05, assemble(work, "o4", "\t.section .bun,\"aw\",@nobits\n\t.zero 64\n"
                                                + incbin_section(paths["fifteen"], unique=1)
                                                + "\t.section .rodata\n" + f"\t.incbin \"{paths['four']}\"\n")),
            "no-trailer-section": (0x07, assemble(work, "o5", incbin_section(paths["notrailer"])
                                                  + "\t.section .rodata\n" + f"\t.incbin \"{paths['real']}\"\n")),
            "executable-real": (0x08, assemble(work, "e1", incbin_section(paths["real"]), link=True)),
            "executable-32": (0x09, assemble(work, "e2", incbin_section(paths["four"]), bits=32, link=True)),
            "object-32": (0x04, assemble(work, "o6", incbin_section(paths["selftest"]), bits=32)),
        }
        for name, (control, data) in elves.items():
            write("elf", name, bytes([control]) + data)
        write("elf", "script-with-bundle", bytes([0x04]) + b"#!/bin/sh\nexit 0\n" + regions["four-modules"])
        write("elf", "script-with-bundle-s12", bytes([0x06]) + b"#!/bin/sh\nexit 0\n" + regions["four-modules"])
        elf_object = elves["object-selftest"][1]
        write("elf", "truncated-object", bytes([0x04]) + elf_object[:len(elf_object) // 2])


if __name__ == "__main__":
    main()
