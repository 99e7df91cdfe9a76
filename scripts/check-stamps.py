#!/usr/bin/env python3
"""check-stamps.py EPOCH FILE...

Every time stamp in the release is SOURCE_DATE_EPOCH (EPOCH):
 - a PE file's header (COFF TimeDateStamp) and export directory stamp equal
   EPOCH, and every table of its resource directory is stamped 0, as
   windres writes it;
 - a ZIP's entries carry EPOCH as their time, in UTC, to the 2 s of a DOS
   time.
A file that cannot be read, or that holds none of these, fails the check.
"""
import datetime
import struct
import sys
import zipfile

passed = failed = 0


def check(name, ok, why):
    global passed, failed
    if ok:
        passed += 1
        print(f"PASS {name}")
    else:
        failed += 1
        print(f"FAIL {name}: {why}")


def pe_stamps(data):
    """(header stamp, export stamp or None, resource stamps) of a PE image."""
    if data[:2] != b"MZ":
        raise ValueError("no MZ header")
    pe = struct.unpack_from("<I", data, 0x3C)[0]
    if data[pe:pe + 4] != b"PE\0\0":
        raise ValueError("no PE signature")
    coff = pe + 4
    sections, header_stamp = struct.unpack_from("<HI", data, coff + 2)
    optional_size = struct.unpack_from("<H", data, coff + 16)[0]
    opt = coff + 20
    magic = struct.unpack_from("<H", data, opt)[0]
    directories = opt + (96 if magic == 0x10B else 112)
    table = opt + optional_size
    spans = []
    for i in range(sections):
        size, rva, raw_size, raw = struct.unpack_from("<IIII", data, table + 40 * i + 8)
        spans.append((rva, max(size, raw_size), raw))

    def offset(rva):
        for start, size, raw in spans:
            if start <= rva < start + size:
                return raw + rva - start
        raise ValueError(f"RVA {rva:#x} is in no section")

    export_rva = struct.unpack_from("<I", data, directories)[0]
    export_stamp = struct.unpack_from("<I", data, offset(export_rva) + 4)[0] if export_rva else None
    resource_rva = struct.unpack_from("<I", data, directories + 16)[0]
    resource_stamps = []
    if resource_rva:
        root = offset(resource_rva)

        def walk(at, depth):
            stamp, _, _, names, ids = struct.unpack_from("<IHHHH", data, at + 4)
            resource_stamps.append(stamp)
            for i in range(names + ids):
                child = struct.unpack_from("<I", data, at + 16 + 8 * i + 4)[0]
                if child & 0x80000000 and depth < 3:
                    walk(root + (child & 0x7FFFFFFF), depth + 1)

        walk(root, 0)
    return header_stamp, export_stamp, resource_stamps


def main():
    if len(sys.argv) < 3 or not sys.argv[1].isdigit():
        print("usage: check-stamps.py EPOCH FILE...", file=sys.stderr)
        return 2
    epoch = int(sys.argv[1])
    for path in sys.argv[2:]:
        name = path.rsplit("/", 1)[-1]
        try:
            if path.lower().endswith(".zip"):
                want = datetime.datetime.fromtimestamp(epoch, datetime.timezone.utc).replace(tzinfo=None)
                with zipfile.ZipFile(path) as z:
                    entries = z.infolist()
                off = [f"{e.filename} {datetime.datetime(*e.date_time)}" for e in entries
                       if abs((datetime.datetime(*e.date_time) - want).total_seconds()) > 2]
                check(f"{name}: its {len(entries)} entries are dated {want} UTC (SOURCE_DATE_EPOCH)",
                      entries and not off, "; ".join(off[:5]) or "no entries")
                continue
            with open(path, "rb") as f:
                header, export, resources = pe_stamps(f.read())
        except (OSError, ValueError, struct.error, zipfile.BadZipFile) as e:
            check(f"{name}: its time stamps can be read", False, e)
            continue
        check(f"{name}: the PE header is stamped SOURCE_DATE_EPOCH", header == epoch,
              f"stamp {header}, not {epoch}")
        if export is not None:
            check(f"{name}: the export directory is stamped SOURCE_DATE_EPOCH", export == epoch,
                  f"stamp {export}, not {epoch}")
        if resources:
            check(f"{name}: every resource table is stamped 0", not any(resources), f"stamps {resources}")
    print(f"{passed} passed, {failed} failed")
    return 0 if failed == 0 and passed > 0 else 1


if __name__ == "__main__":
    sys.exit(main())
