"""Packs a directory into a .zip, .tar.gz or .nupkg that is the same
bytes wherever and whenever it is made from the same files: members in
sorted order, every time stamp SOURCE_DATE_EPOCH (the last commit's time
when unset), owners and modes fixed (0755 for what is executable, 0644
otherwise), and symbolic links kept as links in a tar.

    archive.py DIRECTORY OUTPUT [--prefix NAME] [--first MEMBER]...

--prefix puts every member below NAME/; --first writes the named members
ahead of the rest, in the order given, as a NuGet package has its manifest
early."""

import argparse
import gzip
import io
import os
import subprocess
import sys
import tarfile
import time
import zipfile

# The earliest time a zip can hold.
ZIP_EPOCH = 315532800


def source_date_epoch():
    if os.environ.get("SOURCE_DATE_EPOCH"):
        return int(os.environ["SOURCE_DATE_EPOCH"])
    try:
        out = subprocess.run(["git", "log", "-1", "--format=%ct"], capture_output=True, check=True,
                             cwd=os.path.dirname(os.path.abspath(__file__)), text=True).stdout
        return int(out.strip())
    except (OSError, subprocess.CalledProcessError, ValueError):
        return ZIP_EPOCH


def members(root):
    """Every file and link below root, as sorted relative paths."""
    found = []
    for folder, directories, files in os.walk(root):
        directories.sort()
        for name in files + [d for d in directories if os.path.islink(os.path.join(folder, d))]:
            found.append(os.path.relpath(os.path.join(folder, name), root).replace(os.sep, "/"))
    return sorted(found)


def ordered(paths, first):
    ahead = [path for path in first if path in paths]
    return ahead + [path for path in paths if path not in ahead]


def mode_of(path):
    return 0o755 if os.access(path, os.X_OK) else 0o644


def write_zip(root, output, paths, prefix, epoch):
    stamp = time.gmtime(max(epoch, ZIP_EPOCH))[:6]
    with zipfile.ZipFile(output, "w", zipfile.ZIP_DEFLATED, compresslevel=9) as archive:
        for path in paths:
            full = os.path.join(root, path)
            if os.path.islink(full):
                sys.exit(f"{path}: a zip holds no symbolic links")
            info = zipfile.ZipInfo(prefix + path, date_time=stamp)
            info.create_system = 3
            info.external_attr = (0o100000 | mode_of(full)) << 16
            info.compress_type = zipfile.ZIP_DEFLATED
            with open(full, "rb") as stream:
                archive.writestr(info, stream.read(), compresslevel=9)


def write_tar_gz(root, output, paths, prefix, epoch):
    data = io.BytesIO()
    with tarfile.open(fileobj=data, mode="w", format=tarfile.PAX_FORMAT) as archive:
        folders = sorted({"/".join(path.split("/")[:depth]) for path in paths
                          for depth in range(1, path.count("/") + 1)})
        for path in sorted(folders + paths):
            full = os.path.join(root, path)
            info = archive.gettarinfo(full, prefix + path)
            info.uid = info.gid = 0
            info.uname = info.gname = "root"
            info.mtime = epoch
            info.pax_headers = {}
            if info.isdir():
                info.mode = 0o755
                archive.addfile(info)
            elif info.issym():
                info.mode = 0o777
                archive.addfile(info)
            else:
                info.mode = mode_of(full)
                with open(full, "rb") as stream:
                    archive.addfile(info, stream)
    with open(output, "wb") as stream:
        with gzip.GzipFile(filename="", mode="wb", fileobj=stream, mtime=0, compresslevel=9) as packed:
            packed.write(data.getvalue())


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("directory")
    parser.add_argument("output")
    parser.add_argument("--prefix", default="")
    parser.add_argument("--first", action="append", default=[])
    args = parser.parse_args()
    prefix = args.prefix.rstrip("/") + "/" if args.prefix else ""
    paths = ordered(members(args.directory), args.first)
    epoch = source_date_epoch()
    if args.output.endswith(".tar.gz"):
        write_tar_gz(args.directory, args.output, paths, prefix, epoch)
    else:
        write_zip(args.directory, args.output, paths, prefix, epoch)


if __name__ == "__main__":
    main()
