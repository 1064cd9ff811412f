"""What scripts/package.sh writes to dist/, read back as each host's user
would take it: the checksums, one version everywhere, the archives' and
packages' contents with the right library for each platform, the x86-64
wheel installed into a fresh venv, the NuGet package's binding compiled and
run under Mono against its own linux-x64 library, and the amd64 Debian
packages checked by lintian, unpacked into a scratch root and built against.

    dist_test.py dist=DIST_DIR source=SOURCE_DIR

Ends with a line in ctest's words, for scripts/test.sh's totals."""

import glob
import os
import re
import shutil
import struct
import subprocess
import sys
import tarfile
import tempfile
import unittest
import zipfile
from xml.etree import ElementTree

VALUES = {}
# ELF e_machine and PE Machine of each platform's library.
MACHINES = {"x86-64": 62, "aarch64": 183, "x86": 0x14C, "x64": 0x8664}
WHEELS = {"linux_x86_64": ("libtamvorn.so.1", "x86-64"), "linux_aarch64": ("libtamvorn.so.1", "aarch64"),
          "win32": ("Tamvorn.dll", "x86"), "win_amd64": ("Tamvorn.dll", "x64")}
NUGET_NATIVES = {"runtimes/win-x86/native/Tamvorn.dll": "x86", "runtimes/win-x64/native/Tamvorn.dll": "x64",
                 "runtimes/linux-x64/native/libtamvorn.so": "x86-64",
                 "runtimes/linux-arm64/native/libtamvorn.so": "aarch64"}
DEB_MACHINES = {"amd64": "x86-64", "arm64": "aarch64"}
DEBIAN_PYTHON = "/usr/bin/python3"


def machine_of(data):
    if data[:4] == b"\x7fELF":
        return struct.unpack_from("<H", data, 18)[0]
    if data[:2] == b"MZ":
        return struct.unpack_from("<H", data, struct.unpack_from("<I", data, 0x3C)[0] + 4)[0]
    return None


def dll_versions(data):
    """The fixed file and product versions of a DLL's version resource, and
    its ProductVersion string."""
    fixed = data.index(struct.pack("<I", 0xFEEF04BD))
    file_ms, file_ls, product_ms, product_ls = struct.unpack_from("<IIII", data, fixed + 8)
    key = "ProductVersion".encode("utf-16-le")
    text = data[data.index(key) + len(key):][:64].decode("utf-16-le", "replace").lstrip("\0").split("\0")[0]

    def dotted(ms, ls):
        return f"{ms >> 16}.{ms & 0xFFFF}.{ls >> 16}"
    return dotted(file_ms, file_ls), dotted(product_ms, product_ls), text


def run(command, **kwargs):
    return subprocess.run(command, check=True, capture_output=True, text=True, **kwargs)


def header_version(source):
    text = open(os.path.join(source, "include", "tamvorn.h"), encoding="utf-8").read()
    parts = [re.search(rf"^#define TAMVORN_VERSION_{part} (\d+)$", text, re.MULTILINE).group(1)
             for part in ("MAJOR", "MINOR", "PATCH")]
    return ".".join(parts)


class DistTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.dist = os.path.abspath(VALUES["dist"])
        cls.source = os.path.abspath(VALUES["source"])
        cls.version = header_version(cls.source)
        cls.major = cls.version.split(".")[0]
        cls.work = tempfile.mkdtemp(prefix="dist-test-")
        cls.sample = os.path.join(cls.work, "sample.bin")
        with open(cls.sample, "wb") as stream:
            stream.write(os.urandom(3 << 20))
        cls.tamvorn = os.path.join(cls.source, "build", "linux", "bin", "tamvorn")
        cls.crc = run([cls.tamvorn, "sum", cls.sample]).stdout[:8]
        cls.wrong = f"{int(cls.crc, 16) ^ 0x80:08x}"

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.work, ignore_errors=True)

    def path(self, name):
        return os.path.join(self.dist, name)

    def scratch(self, name):
        folder = os.path.join(self.work, name)
        os.makedirs(folder)
        return folder

    def unpack(self, archive, name):
        folder = self.scratch(name)
        if archive.endswith(".tar.gz"):
            with tarfile.open(archive) as packed:
                packed.extractall(folder)
        elif archive.endswith(".deb"):
            run(["dpkg-deb", "-x", archive, folder])
        else:
            with zipfile.ZipFile(archive) as packed:
                packed.extractall(folder)
        return folder

    def expected_artifacts(self):
        v = self.version
        names = {f"Tamvorn-{v}-windows.zip", f"Tamvorn-{v}-linux-x86_64.tar.gz",
                 f"Tamvorn-{v}-linux-aarch64.tar.gz", f"Tamvorn.{v}.nupkg"}
        names |= {f"tamvorn-{v}-py3-none-{platform}.whl" for platform in WHEELS}
        names |= {f"{package}_{v}_{arch}.deb" for arch in DEB_MACHINES
                  for package in (f"libtamvorn{self.major}", "libtamvorn-dev", "tamvorn")}
        return names

    def test_every_artifact_is_there_and_in_both_checksum_files(self):
        self.assertEqual(set(os.listdir(self.dist)), self.expected_artifacts() | {"SHA256SUMS", "CRC32C"})
        for sums, command in (("SHA256SUMS", ["sha256sum", "-c"]), ("CRC32C", [self.tamvorn, "check", "-c"])):
            with self.subTest(sums):
                listed = {line.split()[-1] for line in open(self.path(sums), encoding="utf-8")}
                self.assertEqual(listed, self.expected_artifacts())
                result = subprocess.run(command + [sums], cwd=self.dist, capture_output=True, text=True)
                self.assertEqual(result.returncode, 0, result.stdout + result.stderr)

    def test_a_user_with_a_private_umask_packs_the_same_bytes(self):
        # Files a packer creates take the umask's mode, and a package records
        # the modes it was given.
        v = self.version
        # The time package.sh gave every file: the last commit's, or its
        # fallback outside a checkout.
        commit = subprocess.run(["git", "-C", self.source, "log", "-1", "--format=%ct"], capture_output=True,
                                text=True).stdout.strip()
        epoch = os.environ.get("SOURCE_DATE_EPOCH") or commit or "315532800"
        output = self.scratch("umask-077")
        packaging = os.path.join(self.source, "scripts", "packaging")
        cases = [
            ([sys.executable, os.path.join(packaging, "wheel.py"), f"build/linux/bin/libtamvorn.so.{v}",
              "linux_x86_64", v, output], [f"tamvorn-{v}-py3-none-linux_x86_64.whl"]),
            (["bash", os.path.join(packaging, "deb.sh"), "amd64", "build/deb-amd64", output],
             [f"{package}_{v}_amd64.deb" for package in (f"libtamvorn{self.major}", "libtamvorn-dev", "tamvorn")]),
        ]
        for command, artifacts in cases:
            with self.subTest(os.path.basename(command[1])):
                result = subprocess.run(command, cwd=self.source, env=dict(os.environ, SOURCE_DATE_EPOCH=epoch),
                                        preexec_fn=lambda: os.umask(0o077), capture_output=True, text=True)
                self.assertEqual(result.returncode, 0, result.stderr)
                for artifact in artifacts:
                    with open(self.path(artifact), "rb") as packed, open(os.path.join(output, artifact), "rb") as again:
                        self.assertTrue(packed.read() == again.read(), f"{artifact} differs")

    def test_packing_into_a_folder_of_the_users_own(self):
        # A folder that holds the user's files and an older run's artifacts:
        # the run replaces what package.sh wrote there and nothing else.
        output = self.scratch("their-folder")
        stale = "tamvorn-0.9.0-py3-none-linux_x86_64.whl"
        for name, text in (("notes.txt", "mine\n"), (stale, "old\n"),
                           ("SHA256SUMS", f"{'0' * 64}  {stale}\n"), ("CRC32C", f"00000000  {stale}\n")):
            with open(os.path.join(output, name), "w", encoding="utf-8") as stream:
                stream.write(text)
        result = subprocess.run(["bash", os.path.join(self.source, "scripts", "package.sh"), output],
                                cwd=self.work, capture_output=True, text=True)
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(set(os.listdir(output)), self.expected_artifacts() | {"SHA256SUMS", "CRC32C", "notes.txt"})
        self.assertEqual(open(os.path.join(output, "notes.txt"), encoding="utf-8").read(), "mine\n")
        for name in sorted(self.expected_artifacts() | {"SHA256SUMS", "CRC32C"}):
            with open(self.path(name), "rb") as packed, open(os.path.join(output, name), "rb") as again:
                self.assertTrue(packed.read() == again.read(), f"{name} differs")

    def test_one_version_everywhere(self):
        v, major = self.version, self.major
        found = {}
        with zipfile.ZipFile(self.path(f"Tamvorn-{v}-windows.zip")) as archive:
            for arch in ("x86", "x64"):
                fixed, product, text = dll_versions(archive.read(f"Tamvorn-{v}-windows/{arch}/Tamvorn.dll"))
                found[f"{arch} DLL file version"] = fixed
                found[f"{arch} DLL product version"] = product
                found[f"{arch} DLL ProductVersion"] = text
        tree = self.unpack(self.path(f"Tamvorn-{v}-linux-x86_64.tar.gz"), "versions-tree")
        lib = os.path.join(tree, f"Tamvorn-{v}-linux-x86_64", "lib")
        soname = re.search(r"SONAME\s+(\S+)", run(["objdump", "-p", os.path.join(lib, f"libtamvorn.so.{v}")]).stdout)
        found[".so SONAME's major"] = soname.group(1).removeprefix("libtamvorn.so.") + f".{v.split('.', 1)[1]}"
        found[".so file name"] = os.path.realpath(os.path.join(lib, "libtamvorn.so")).split("libtamvorn.so.")[1]
        pc = open(os.path.join(lib, "pkgconfig", "tamvorn.pc"), encoding="utf-8").read()
        found["pkg-config"] = re.search(r"^Version: (\S+)$", pc, re.MULTILINE).group(1)
        cmake = open(os.path.join(lib, "cmake", "Tamvorn", "TamvornConfigVersion.cmake"), encoding="utf-8").read()
        found["CMake package"] = re.search(r'set\(PACKAGE_VERSION "([^"]+)"\)', cmake).group(1)
        found["tamvorn --version"] = run([self.tamvorn, "--version"]).stdout.split()[-1]
        for platform in WHEELS:
            name = f"tamvorn-{v}-py3-none-{platform}.whl"
            with zipfile.ZipFile(self.path(name)) as wheel:
                metadata = wheel.read(f"tamvorn-{v}.dist-info/METADATA").decode()
                module = wheel.read("tamvorn/__init__.py").decode()
            found[f"{platform} wheel"] = re.search(r"^Version: (\S+)$", metadata, re.MULTILINE).group(1)
            found[f"{platform} tamvorn.__version__"] = re.search(r'^__version__ = "([^"]+)"$', module,
                                                                 re.MULTILINE).group(1)
        with zipfile.ZipFile(self.path(f"Tamvorn.{v}.nupkg")) as package:
            nuspec = package.read("Tamvorn.nuspec").decode()
        found["NuGet"] = re.search(r"<version>([^<]+)</version>", nuspec).group(1)
        for deb in glob.glob(self.path("*.deb")):
            found[os.path.basename(deb)] = run(["dpkg-deb", "-f", deb, "Version"]).stdout.strip()
        self.assertEqual({label: value for label, value in found.items() if value != v}, {})
        self.assertEqual(soname.group(1), f"libtamvorn.so.{major}")
        self.assertTrue(os.path.exists(self.path(f"libtamvorn{major}_{v}_amd64.deb")))

    def test_archives_hold_what_the_readme_reaches(self):
        v = self.version
        cases = [
            (f"Tamvorn-{v}-windows.zip", f"Tamvorn-{v}-windows",
             {"x86/Tamvorn.dll": "x86", "x64/Tamvorn.dll": "x64", "x86/tamvorn.exe": "x86", "x64/tamvorn.exe": "x64"}),
            (f"Tamvorn-{v}-linux-x86_64.tar.gz", f"Tamvorn-{v}-linux-x86_64/share/doc/Tamvorn",
             {f"../../../lib/libtamvorn.so.{v}": "x86-64", "../../../bin/tamvorn": "x86-64"}),
            (f"Tamvorn-{v}-linux-aarch64.tar.gz", f"Tamvorn-{v}-linux-aarch64/share/doc/Tamvorn",
             {f"../../../lib/libtamvorn.so.{v}": "aarch64", "../../../bin/tamvorn": "aarch64"}),
        ]
        for archive, docs, binaries in cases:
            with self.subTest(archive):
                root = os.path.join(self.unpack(self.path(archive), archive), docs)
                for member in ("README.md", "LICENSE", "docs/contract.md", "bindings/python/tamvorn.py",
                               "bindings/pascal/tamvorn.pas", "bindings/csharp/Tamvorn.cs",
                               "bindings/nsis/tamvorn.nsh", "examples/nsis/tamvorn.nsi"):
                    self.assertTrue(os.path.isfile(os.path.join(root, member)), member)
                for binary, machine in binaries.items():
                    with open(os.path.join(root, binary), "rb") as stream:
                        self.assertEqual(machine_of(stream.read(4096)), MACHINES[machine], binary)
                links = subprocess.run([sys.executable, os.path.join(self.source, "tests/tools/shipped_links.py"),
                                        root], capture_output=True, text=True)
                self.assertEqual(links.returncode, 0, links.stdout)

    def test_the_link_check_reads_every_shipped_page(self):
        # A shipped tree whose README reaches one page, beside one it does
        # not reach; a dead link in either is reported.
        pages = {"README.md": "[a](docs/a.md) `[code](nowhere)`\n", "docs/a.md": "[up](../README.md)\n",
                 "docs/b.md": "[tool](../tools/tamvorn.bash) [web](https://example.invalid/x)\n"}
        root = self.scratch("links")
        for name, text in pages.items():
            os.makedirs(os.path.dirname(os.path.join(root, name)), exist_ok=True)
            with open(os.path.join(root, name), "w", encoding="utf-8") as stream:
                stream.write(text)
        links = subprocess.run([sys.executable, os.path.join(self.source, "tests/tools/shipped_links.py"), root],
                               capture_output=True, text=True)
        self.assertEqual((links.returncode, links.stdout.splitlines()),
                         (1, ["dead link: docs/b.md: ../tools/tamvorn.bash"]))

    def test_each_wheel_holds_its_platforms_library(self):
        for platform, (library, machine) in WHEELS.items():
            with self.subTest(platform):
                name = f"tamvorn-{self.version}-py3-none-{platform}.whl"
                with zipfile.ZipFile(self.path(name)) as wheel:
                    members = set(wheel.namelist())
                    self.assertEqual({m for m in members if not m.startswith(f"tamvorn-{self.version}.dist-info/")},
                                     {"tamvorn/__init__.py", f"tamvorn/{library}"})
                    self.assertIn(f"Tag: py3-none-{platform}",
                                  wheel.read(f"tamvorn-{self.version}.dist-info/WHEEL").decode().splitlines())
                    self.assertEqual(machine_of(wheel.read(f"tamvorn/{library}")), MACHINES[machine])

    def test_the_x86_64_wheel_in_a_fresh_venv(self):
        venv = os.path.join(self.scratch("venv"), "env")
        run([DEBIAN_PYTHON, "-m", "venv", venv])
        python = os.path.join(venv, "bin", "python")
        site = run([python, "-c", "import sysconfig; print(sysconfig.get_paths()['platlib'])"]).stdout.strip()
        before = sorted(os.listdir(site))
        wheel = self.path(f"tamvorn-{self.version}-py3-none-linux_x86_64.whl")
        run([python, "-m", "pip", "install", "--no-index", "--disable-pip-version-check", "--quiet", wheel])
        files = self.scratch("venv-files")
        shutil.copy(self.sample, os.path.join(files, "sample.bin"))
        with open(os.path.join(files, "update.tmp"), "wb") as stream:
            stream.write(b"update")
        # No library anywhere but the wheel's: no search path names one.
        environment = {key: value for key, value in os.environ.items()
                       if key not in ("LD_LIBRARY_PATH", "PYTHONPATH")}
        script = (
            "import os, tamvorn\n"
            f"print(tamvorn.check('sample.bin', 0x{self.crc}), tamvorn.check('sample.bin', 0x{self.wrong}))\n"
            "try:\n"
            f"    tamvorn.verify('sample.bin', 0x{self.wrong})\n"
            "except tamvorn.Mismatch:\n"
            "    print('mismatch')\n"
            "tamvorn.move('update.tmp', 'update.bin')\n"
            "print(open('update.bin').read(), os.path.exists('update.tmp'))\n"
            "print(os.path.dirname(tamvorn._loaded()._name) == os.path.dirname(tamvorn.__file__))\n"
            "print(tamvorn.__version__)\n")
        out = run([python, "-c", script], cwd=files, env=environment).stdout.splitlines()
        self.assertEqual(out, ["True False", "mismatch", "update False", "True", self.version])
        run([python, "-m", "pip", "uninstall", "--yes", "--quiet", "tamvorn"])
        self.assertEqual(sorted(os.listdir(site)), before)

    def test_the_oldest_python_the_wheel_admits(self):
        # The wheel's Requires-Python at its edge: the newest Python below it
        # refuses the wheel, the oldest one it admits runs a check with a
        # progress callback. Python versions that this machine lacks are
        # skipped.
        wheel = self.path(f"tamvorn-{self.version}-py3-none-linux_x86_64.whl")
        with zipfile.ZipFile(wheel) as packed:
            metadata = packed.read(f"tamvorn-{self.version}.dist-info/METADATA").decode()
        minimum = tuple(int(part) for part in re.search(r"^Requires-Python: >=(\S+)$", metadata,
                                                        re.MULTILINE).group(1).split("."))
        found = {}
        candidates = [shutil.which(f"python3.{minor}") for minor in range(6, 20)]
        candidates += sorted(glob.glob(os.path.expanduser("~/.pyenv/versions/3.*/bin/python3")))
        for python in filter(None, candidates):
            result = subprocess.run([python, "-c", "import sys, venv; print(*sys.version_info[:2])"],
                                    capture_output=True, text=True)
            if result.returncode == 0:
                found.setdefault(tuple(int(part) for part in result.stdout.split()), python)
        below = [version for version in found if version < minimum]
        admitted = [version for version in found if version >= minimum]
        cases = [("below", max(below), False)] if below else []
        cases += [("oldest admitted", min(admitted), True)] if admitted else []
        if not cases:
            self.skipTest("no Python other than this one")
        nine = os.path.join(self.work, "nine.txt")
        with open(nine, "wb") as stream:
            stream.write(b"123456789")
        for label, version, installs in cases:
            with self.subTest(label, python=version):
                venv = os.path.join(self.work, f"python-{version[0]}.{version[1]}")
                run([found[version], "-m", "venv", venv])
                python = os.path.join(venv, "bin", "python")
                install = subprocess.run([python, "-m", "pip", "install", "--no-index", "--disable-pip-version-check",
                                          "--quiet", wheel], capture_output=True, text=True)
                self.assertEqual(install.returncode == 0, installs, install.stderr)
                if installs:
                    out = run([python, "-c", "import sys, tamvorn\n"
                               "print(tamvorn.check(sys.argv[1], 0xE3069283, lambda permille: True))", nine])
                    self.assertEqual(out.stdout.strip(), "True")

    def test_the_nuget_package_under_mono(self):
        package = self.unpack(self.path(f"Tamvorn.{self.version}.nupkg"), "nuget")
        members = {os.path.relpath(os.path.join(folder, name), package)
                   for folder, _, names in os.walk(package) for name in names}
        self.assertTrue({"Tamvorn.nuspec", "[Content_Types].xml", "_rels/.rels", "build/Tamvorn.targets",
                         "lib/netstandard2.0/Tamvorn.Interop.dll"} | set(NUGET_NATIVES) <= members, members)
        for member, machine in NUGET_NATIVES.items():
            with open(os.path.join(package, member), "rb") as stream:
                self.assertEqual(machine_of(stream.read(4096)), MACHINES[machine], member)
        # NuGet reads the zip as an OPC package: every part's extension has a
        # content type, and every name is a forward-slash path.
        with zipfile.ZipFile(self.path(f"Tamvorn.{self.version}.nupkg")) as packed:
            names = packed.namelist()
            types = ElementTree.fromstring(packed.read("[Content_Types].xml"))
        typed = {element.get("Extension").lower() for element in types if element.tag.endswith("}Default")}
        self.assertEqual([name for name in names if "\\" in name or name.startswith("/")], [])
        self.assertEqual({name for name in names if name != "[Content_Types].xml"
                          and name.rpartition("/")[2].rpartition(".")[2].lower() not in typed}, set())
        targets = open(os.path.join(package, "build", "Tamvorn.targets"), encoding="utf-8").read()
        for arch in ("x86", "x64"):
            self.assertIn(f"win-{arch}\\native\\Tamvorn.dll", targets)
        if shutil.which("mcs") is None or shutil.which("mono") is None:
            self.skipTest("no Mono (mono-mcs, mono-runtime)")
        program = self.scratch("nuget-program")
        with open(os.path.join(program, "Check.cs"), "w", encoding="utf-8") as stream:
            stream.write("using System;\nusing System.Runtime.InteropServices;\n"
                         "static class Check\n{\n    static int Main(string[] args)\n    {\n"
                         "        bool ok = Tamvorn.CheckCRC(args[0], Convert.ToUInt32(args[1], 16), null);\n"
                         "        int reason = Marshal.GetLastWin32Error();\n"
                         '        Console.WriteLine(ok ? "OK" : "FAILED: " + Tamvorn.Explain(reason));\n'
                         "        return ok ? 0 : 1;\n    }\n}\n")
        # As a project takes the package: the assembly, and the platform's
        # library beside the program.
        shutil.copy(os.path.join(package, "lib/netstandard2.0/Tamvorn.Interop.dll"), program)
        shutil.copy(os.path.join(package, "runtimes/linux-x64/native/libtamvorn.so"), program)
        run(["mcs", "-warnaserror+", "-r:Tamvorn.Interop.dll", "-out:Check.exe", "Check.cs"], cwd=program)
        environment = {key: value for key, value in os.environ.items() if key != "LD_LIBRARY_PATH"}
        for crc, status, line in ((self.crc, 0, "OK"), (self.wrong, 1, "FAILED: the CRC-32C differs")):
            with self.subTest(line):
                result = subprocess.run(["mono", "Check.exe", self.sample, crc], cwd=program, env=environment,
                                        capture_output=True, text=True)
                self.assertEqual((result.returncode, result.stdout.strip()), (status, line), result.stderr)

    def test_the_nuget_targets_in_a_net_framework_project(self):
        # A .NET Framework project that takes the package as packages.config
        # does: the assembly by its path, and an import of the targets file.
        if shutil.which("xbuild") is None:
            self.skipTest("no xbuild (mono-xbuild)")
        package = self.unpack(self.path(f"Tamvorn.{self.version}.nupkg"), "nuget-framework")
        targets = os.path.join(package, "build", "Tamvorn.targets")
        project = ('<?xml version="1.0" encoding="utf-8"?>\n'
                   '<Project ToolsVersion="4.0" DefaultTargets="Build" '
                   'xmlns="http://schemas.microsoft.com/developer/msbuild/2003">\n'
                   '  <PropertyGroup><OutputType>Exe</OutputType><AssemblyName>Check</AssemblyName>'
                   '<TargetFrameworkVersion>v4.5</TargetFrameworkVersion><OutputPath>bin</OutputPath>'
                   '<PlatformTarget>{platform}</PlatformTarget><NoStdLib>true</NoStdLib>'
                   '<NoCompilerStandardLib>true</NoCompilerStandardLib></PropertyGroup>\n'
                   '  <ItemGroup>\n'
                   '    <Reference Include="mscorlib"><HintPath>/usr/lib/mono/4.5/mscorlib.dll</HintPath></Reference>\n'
                   '    <Reference Include="Tamvorn.Interop"><HintPath>{package}/lib/netstandard2.0/'
                   'Tamvorn.Interop.dll</HintPath></Reference>\n'
                   '    <Compile Include="Check.cs" />\n'
                   '  </ItemGroup>\n'
                   '  <Import Project="$(MSBuildToolsPath)/Microsoft.CSharp.targets" />\n'
                   '  <Import Project="{targets}" />\n'
                   '</Project>\n')
        source = ("static class Check\n{\n    static int Main(string[] args)\n    {\n"
                  "        return Tamvorn.CheckCRC(args[0], 0xE3069283, null) ? 0 : 1;\n    }\n}\n")
        # PlatformTarget: the DLLs in the output folder, with their machines.
        cases = [
            ("AnyCPU", {"x86/Tamvorn.dll": "x86", "x64/Tamvorn.dll": "x64"}),
            ("x86", {"x86/Tamvorn.dll": "x86", "x64/Tamvorn.dll": "x64", "Tamvorn.dll": "x86"}),
            ("x64", {"x86/Tamvorn.dll": "x86", "x64/Tamvorn.dll": "x64", "Tamvorn.dll": "x64"}),
        ]
        for platform, expected in cases:
            with self.subTest(platform):
                folder = self.scratch(f"framework-{platform}")
                with open(os.path.join(folder, "Check.csproj"), "w", encoding="utf-8") as stream:
                    stream.write(project.format(platform=platform, package=package, targets=targets))
                with open(os.path.join(folder, "Check.cs"), "w", encoding="utf-8") as stream:
                    stream.write(source)
                build = subprocess.run(["xbuild", "/nologo", "Check.csproj"], cwd=folder, capture_output=True,
                                       text=True)
                self.assertEqual(build.returncode, 0, build.stdout)
                output = os.path.join(folder, "bin")
                found = {}
                for name in ("Tamvorn.dll", "x86/Tamvorn.dll", "x64/Tamvorn.dll"):
                    if os.path.exists(os.path.join(output, name)):
                        with open(os.path.join(output, name), "rb") as stream:
                            found[name] = machine_of(stream.read(4096))
                self.assertEqual(found, {name: MACHINES[machine] for name, machine in expected.items()})

    def test_debian_packages(self):
        debs = sorted(glob.glob(self.path("*.deb")))
        lintian = subprocess.run(["lintian", "--tag-display-limit", "0", *debs], capture_output=True, text=True)
        self.assertEqual([line for line in lintian.stdout.splitlines() if line.startswith("E:")], [])
        for arch, machine in DEB_MACHINES.items():
            with self.subTest(arch):
                runtime = self.path(f"libtamvorn{self.major}_{self.version}_{arch}.deb")
                control = self.scratch(f"control-{arch}")
                run(["dpkg-deb", "-e", runtime, control])
                self.assertIn(f"libtamvorn {self.major} libtamvorn{self.major}",
                              open(os.path.join(control, "shlibs"), encoding="utf-8").read())
                symbols = open(os.path.join(control, "symbols"), encoding="utf-8").read()
                self.assertEqual(re.findall(r"^ (\w+)@", symbols, re.MULTILINE), ["CheckCRC", "RenameFile"])
                root = self.unpack(runtime, f"root-{arch}")
                triplet = {"amd64": "x86_64-linux-gnu", "arm64": "aarch64-linux-gnu"}[arch]
                with open(os.path.join(root, f"usr/lib/{triplet}/libtamvorn.so.{self.major}"), "rb") as stream:
                    self.assertEqual(machine_of(stream.read(64)), MACHINES[machine])

    def test_a_consumer_builds_against_the_amd64_packages(self):
        root = self.scratch("debian-root")
        for package in (f"libtamvorn{self.major}", "libtamvorn-dev", "tamvorn"):
            run(["dpkg-deb", "-x", self.path(f"{package}_{self.version}_amd64.deb"), root])
        libdir = os.path.join(root, "usr/lib/x86_64-linux-gnu")
        docs = os.path.join(root, "usr/share/doc/libtamvorn-dev")
        # The README and all it links to, as the install tree has them.
        tree = self.unpack(self.path(f"Tamvorn-{self.version}-linux-x86_64.tar.gz"), "docs-tree")
        shipped = os.path.join(tree, f"Tamvorn-{self.version}-linux-x86_64", "share", "doc", "Tamvorn")
        listed = [{os.path.relpath(os.path.join(folder, name), top) for folder, _, names in os.walk(top)
                   for name in names} for top in (shipped, docs)]
        self.assertEqual(listed[0] - listed[1], set())
        links = subprocess.run([sys.executable, os.path.join(self.source, "tests/tools/shipped_links.py"), docs],
                               capture_output=True, text=True)
        self.assertEqual(links.returncode, 0, links.stdout)
        consumer = os.path.join(docs, "examples/consumer")
        environment = dict(os.environ, LD_LIBRARY_PATH=libdir)
        build = os.path.join(self.work, "consumer-cmake")
        run(["cmake", "-S", consumer, "-B", build, "-G", "Ninja", f"-DCMAKE_PREFIX_PATH={root}/usr"])
        run(["cmake", "--build", build])
        flags = run(["pkg-config", "--cflags", "--libs", "tamvorn"],
                    env=dict(os.environ, PKG_CONFIG_LIBDIR=os.path.join(libdir, "pkgconfig"))).stdout.split()
        run(["cc", "-Wall", "-Werror", os.path.join(consumer, "consumer.c"), *flags, "-o",
             os.path.join(self.work, "consumer-pc")])
        command = os.path.join(root, "usr/bin/tamvorn")
        cases = [
            ("find_package", [os.path.join(build, "consumer")]),
            ("pkg-config", [os.path.join(self.work, "consumer-pc")]),
            ("the packaged command", [command, "check"]),
        ]
        for label, program in cases:
            with self.subTest(label):
                out = run(program + [self.sample, self.crc], env=environment).stdout
                self.assertEqual(out.strip(), f"{self.sample}: OK")
                wrong = subprocess.run(program + [self.sample, self.wrong], env=environment, capture_output=True)
                self.assertEqual(wrong.returncode, 1)


def main():
    for item in sys.argv[1:]:
        name, _, value = item.partition("=")
        VALUES[name] = value
    suite = unittest.defaultTestLoader.loadTestsFromTestCase(DistTest)
    result = unittest.TextTestRunner(verbosity=2).run(suite)
    failed = len(result.failures) + len(result.errors)
    total = result.testsRun
    print(f"{100 * (total - failed) // max(total, 1)}% tests passed, {failed} tests failed out of {total}")
    sys.exit(1 if failed else 0)


if __name__ == "__main__":
    main()
