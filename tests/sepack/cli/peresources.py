"""Reads a package's launcher image with pefile (a PE reader that is not
sepack's) and prints what Windows takes from it: the image layout checks,
the icon group, the version information and the manifest's execution level.

    peresources.py STUB PACKAGE

The layout is checked against the stub: sections back to back in memory and
in the file, SizeOfImage, SizeOfInitializedData, and the resource and
relocation directories where their sections are. Numbers that depend on
the launcher build are not printed, only whether they add up."""
import re
import sys

import pefile

RT = {3: "RT_ICON", 14: "RT_GROUP_ICON", 16: "RT_VERSION", 24: "RT_MANIFEST"}


def align(v, a):
    return (v + a - 1) // a * a


def layout_problems(pe, stub):
    oh = pe.OPTIONAL_HEADER
    problems = []
    secs = pe.sections
    for a, b in zip(secs, secs[1:]):
        if b.VirtualAddress != align(a.VirtualAddress + a.Misc_VirtualSize, oh.SectionAlignment):
            problems.append("%s does not follow %s in memory" % (b.Name, a.Name))
    # In the file, only sections with data (an uninitialized one, .bss, has none).
    stored = [s for s in secs if s.SizeOfRawData]
    for a, b in zip(stored, stored[1:]):
        if b.PointerToRawData != a.PointerToRawData + a.SizeOfRawData:
            problems.append("%s does not follow %s in the file" % (b.Name, a.Name))
    for s in secs:
        if s.SizeOfRawData % oh.FileAlignment or s.PointerToRawData % oh.FileAlignment:
            problems.append("%s not file-aligned" % s.Name)
    last = secs[-1]
    if oh.SizeOfImage != align(last.VirtualAddress + last.Misc_VirtualSize, oh.SectionAlignment):
        problems.append("SizeOfImage %d" % oh.SizeOfImage)

    def initialized(p):
        return sum(s.SizeOfRawData for s in p.sections if s.Characteristics & 0x40) - \
            p.OPTIONAL_HEADER.SizeOfInitializedData

    if initialized(pe) != initialized(stub):
        problems.append("SizeOfInitializedData does not follow the sections")
    dirs = oh.DATA_DIRECTORY
    rsrc = [s for s in secs if s.VirtualAddress == dirs[2].VirtualAddress]
    if not rsrc or dirs[2].Size > rsrc[0].Misc_VirtualSize:
        problems.append("resource directory")
    stub_reloc = stub.OPTIONAL_HEADER.DATA_DIRECTORY[5]
    if dirs[5].Size != stub_reloc.Size:
        problems.append("relocation directory size")
    if dirs[5].VirtualAddress:
        reloc = [s for s in secs if s.VirtualAddress == dirs[5].VirtualAddress]
        old = [s for s in stub.sections if s.VirtualAddress == stub_reloc.VirtualAddress]
        if not reloc or not old or reloc[0].get_data()[:dirs[5].Size] != old[0].get_data()[:dirs[5].Size]:
            problems.append("relocations not moved whole")
    # create leaves the PE checksum zero: the payload behind the image would
    # make any value computed over the image wrong; signing tools set it.
    if oh.CheckSum != 0:
        problems.append("checksum %08x set, not left zero" % oh.CheckSum)
    return problems


def main():
    stub = pefile.PE(sys.argv[1])
    pe = pefile.PE(sys.argv[2])
    kind = {0x10B: "PE32", 0x20B: "PE32+"}[pe.OPTIONAL_HEADER.Magic]
    names = [s.Name.rstrip(b"\0").decode() for s in pe.sections]
    problems = layout_problems(pe, stub)
    print("  %s, sections %s: %s" % (kind, " ".join(names), "; ".join(problems) or "layout ok"))
    resources = {}
    for t in pe.DIRECTORY_ENTRY_RESOURCE.entries:
        for n in t.directory.entries:
            for lang in n.directory.entries:
                d = lang.data.struct
                resources.setdefault(t.id, []).append((n.id, lang.id, pe.get_data(d.OffsetToData, d.Size)))
    print("  resources: " + ", ".join("%s %s" % (RT.get(t, t), [i for i, _, _ in v]) for t, v in resources.items()))
    if 14 in resources:
        group = resources[14][0][2]
        count = int.from_bytes(group[4:6], "little")
        icons = {i: data for i, _, data in resources.get(3, [])}
        for k in range(count):
            e = group[6 + 14 * k:20 + 14 * k]
            w, h, bits, size, ident = e[0] or 256, e[1] or 256, int.from_bytes(e[6:8], "little"), \
                int.from_bytes(e[8:12], "little"), int.from_bytes(e[12:14], "little")
            data = icons.get(ident, b"")
            what = "PNG" if data.startswith(b"\x89PNG") else "bitmap"
            print("  icon %d: %dx%d %d bits, %s, RT_ICON %d %s" % (k + 1, w, h, bits, what, ident,
                  "of the group's size" if len(data) == size else "SIZE DIFFERS"))
    if hasattr(pe, "VS_FIXEDFILEINFO"):
        f = pe.VS_FIXEDFILEINFO[0]

        def v(ms, ls):
            return "%d.%d.%d.%d" % (ms >> 16, ms & 0xFFFF, ls >> 16, ls & 0xFFFF)

        print("  fixed: file %s, product %s" % (v(f.FileVersionMS, f.FileVersionLS),
                                                v(f.ProductVersionMS, f.ProductVersionLS)))
        for info in pe.FileInfo[0]:
            if info.Key == b"StringFileInfo":
                for table in info.StringTable:
                    for key, value in table.entries.items():
                        print("  %s %s = %s" % (table.LangID.decode(), key.decode(), value.decode()))
            elif info.Key == b"VarFileInfo":
                for var in info.Var:
                    print("  VarFileInfo %r" % var.entry)
    manifests = resources.get(24, [])
    stub_manifest = [e for e in stub.DIRECTORY_ENTRY_RESOURCE.entries if e.id == 24][0].directory.entries[0]
    stub_text = stub.get_data(stub_manifest.directory.entries[0].data.struct.OffsetToData,
                              stub_manifest.directory.entries[0].data.struct.Size).decode()
    for _, _, data in manifests:
        text = data.decode()
        level = re.search(r'requestedExecutionLevel level="([^"]*)"', text).group(1)
        same = re.sub(r'(requestedExecutionLevel level=")[^"]*', r"\1", text) == \
            re.sub(r'(requestedExecutionLevel level=")[^"]*', r"\1", stub_text)
        print("  manifest: level %s, %s" % (level, "the rest as the stub's" if same else "THE REST DIFFERS"))
    for w in pe.get_warnings():
        print("  pefile warns: %s" % w)


main()
