"""Builds Tamvorn.<version>.nupkg: the managed binding, compiled with mcs,
under lib/netstandard2.0/; each platform's native library under
runtimes/<rid>/native/; a build/ targets file that puts the Windows DLLs
beside a .NET Framework program, which reads no runtimes/ folder; and the
manifest. The package is a zip written here, member by member.

    nuget.py VERSION OUTPUT_DIR win-x86=DLL win-x64=DLL linux-x64=SO linux-arm64=SO"""

import hashlib
import os
import shutil
import struct
import subprocess
import sys
import tempfile

SOURCE = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
BINDING = os.path.join(SOURCE, "bindings", "csharp", "Tamvorn.cs")
ARCHIVE = os.path.join(SOURCE, "scripts", "packaging", "archive.py")
# The managed assembly's name differs from the native DLL's, since on
# Windows both sit in the program's folder.
ASSEMBLY = "Tamvorn.Interop.dll"
NATIVE_NAMES = {"win-x86": "Tamvorn.dll", "win-x64": "Tamvorn.dll",
                "linux-x64": "libtamvorn.so", "linux-arm64": "libtamvorn.so"}

NUSPEC = '''<?xml version="1.0" encoding="utf-8"?>
<package xmlns="http://schemas.microsoft.com/packaging/2013/05/nuspec.xsd">
  <metadata>
    <id>Tamvorn</id>
    <version>{version}</version>
    <authors>The Tamvorn developers</authors>
    <description>Checks a file against its CRC-32C with progress, and renames files all or nothing: the Tamvorn library for Windows (x86, x64) and Linux (x64, arm64), with its P/Invoke binding.</description>
    <!-- For the publisher to fill in before publishing:
    <license type="expression">MIT</license>
    <projectUrl>https://</projectUrl>
    -->
    <tags>crc32c checksum rename native</tags>
    <dependencies>
      <group targetFramework=".NETStandard2.0" />
    </dependencies>
  </metadata>
</package>
'''
CONTENT_TYPES = '''<?xml version="1.0" encoding="utf-8"?>
<Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types">
  <Default Extension="rels" ContentType="application/vnd.openxmlformats-package.relationships+xml" />
  <Default Extension="nuspec" ContentType="application/octet" />
  <Default Extension="dll" ContentType="application/octet" />
  <Default Extension="so" ContentType="application/octet" />
  <Default Extension="targets" ContentType="application/octet" />
  <Default Extension="txt" ContentType="application/octet" />
</Types>
'''
RELATIONSHIPS = '''<?xml version="1.0" encoding="utf-8"?>
<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">
  <Relationship Type="http://schemas.microsoft.com/packaging/2010/07/manifest" Target="/Tamvorn.nuspec" Id="R0" />
</Relationships>
'''
TARGETS = r'''<?xml version="1.0" encoding="utf-8"?>
<!-- .NET Framework reads no runtimes/ folder: the Windows DLLs go beside the
     program, in x86\ and x64\, where TamvornFolder.Choose() points the loader,
     and for a program built for one of them also beside it. -->
<Project xmlns="http://schemas.microsoft.com/developer/msbuild/2003">
  <PropertyGroup>
    <TamvornNative>$(MSBuildThisFileDirectory)..\runtimes\</TamvornNative>
  </PropertyGroup>
  <ItemGroup Condition="'$(TargetFrameworkIdentifier)' == '.NETFramework'">
    <None Include="$(TamvornNative)win-x86\native\Tamvorn.dll">
      <Link>x86\Tamvorn.dll</Link>
      <CopyToOutputDirectory>PreserveNewest</CopyToOutputDirectory>
      <Visible>false</Visible>
    </None>
    <None Include="$(TamvornNative)win-x64\native\Tamvorn.dll">
      <Link>x64\Tamvorn.dll</Link>
      <CopyToOutputDirectory>PreserveNewest</CopyToOutputDirectory>
      <Visible>false</Visible>
    </None>
    <None Include="$(TamvornNative)win-x86\native\Tamvorn.dll" Condition="'$(PlatformTarget)' == 'x86'">
      <Link>Tamvorn.dll</Link>
      <CopyToOutputDirectory>PreserveNewest</CopyToOutputDirectory>
      <Visible>false</Visible>
    </None>
    <None Include="$(TamvornNative)win-x64\native\Tamvorn.dll" Condition="'$(PlatformTarget)' == 'x64'">
      <Link>Tamvorn.dll</Link>
      <CopyToOutputDirectory>PreserveNewest</CopyToOutputDirectory>
      <Visible>false</Visible>
    </None>
  </ItemGroup>
</Project>
'''


def file_offset(image, sections, rva):
    for virtual, size, raw in sections:
        if virtual <= rva < virtual + size:
            return rva - virtual + raw
    sys.exit(f"RVA {rva:#x} in no section")


def make_deterministic(path):
    """mcs writes the link time and a random module ID; this sets the time
    to 0 and the ID to a hash of the rest, so that the same source gives the
    same assembly."""
    image = bytearray(open(path, "rb").read())
    pe = struct.unpack_from("<I", image, 0x3C)[0]
    count, = struct.unpack_from("<H", image, pe + 6)
    optional_size, = struct.unpack_from("<H", image, pe + 20)
    optional = pe + 24
    directories = optional + (96 if struct.unpack_from("<H", image, optional)[0] == 0x10B else 112)
    sections = []
    for index in range(count):
        header = optional + optional_size + 40 * index
        virtual_size, virtual, raw_size, raw = struct.unpack_from("<IIII", image, header + 8)
        sections.append((virtual, max(virtual_size, raw_size), raw))
    cli = file_offset(image, sections, struct.unpack_from("<I", image, directories + 14 * 8)[0])
    metadata = file_offset(image, sections, struct.unpack_from("<I", image, cli + 8)[0])
    length, = struct.unpack_from("<I", image, metadata + 12)
    at = metadata + 16 + length + 2
    streams, = struct.unpack_from("<H", image, at)
    at += 2
    guid = None
    for _ in range(streams):
        offset, _size = struct.unpack_from("<II", image, at)
        name_end = image.index(0, at + 8)
        name = image[at + 8:name_end].decode()
        at = (name_end + 4) & ~3
        if name == "#GUID":
            guid = metadata + offset
    if guid is None:
        sys.exit(f"{path}: no #GUID stream")
    struct.pack_into("<I", image, pe + 8, 0)
    image[guid:guid + 16] = bytes(16)
    image[guid:guid + 16] = hashlib.sha256(image).digest()[:16]
    open(path, "wb").write(bytes(image))


def compile_binding(version, output):
    with tempfile.TemporaryDirectory() as scratch:
        info = os.path.join(scratch, "AssemblyInfo.cs")
        with open(info, "w", encoding="utf-8") as stream:
            stream.write("using System.Reflection;\n"
                         f'[assembly: AssemblyVersion("{version.split(".")[0]}.0.0.0")]\n'
                         f'[assembly: AssemblyFileVersion("{version}.0")]\n'
                         f'[assembly: AssemblyInformationalVersion("{version}")]\n'
                         '[assembly: AssemblyProduct("Tamvorn")]\n')
        shutil.copy(BINDING, scratch)
        subprocess.run(["mcs", "-target:library", "-optimize+", "-warnaserror+", f"-out:{output}",
                        "AssemblyInfo.cs", "Tamvorn.cs"], cwd=scratch, check=True, stdout=subprocess.DEVNULL)
    make_deterministic(output)


def main():
    version, output = sys.argv[1:3]
    natives = dict(argument.split("=", 1) for argument in sys.argv[3:])
    if set(natives) != set(NATIVE_NAMES):
        sys.exit(f"need {' '.join(f'{rid}=FILE' for rid in NATIVE_NAMES)}")
    with tempfile.TemporaryDirectory() as staging:
        def put(member, text=None, source=None):
            path = os.path.join(staging, member)
            os.makedirs(os.path.dirname(path), exist_ok=True)
            if source:
                shutil.copyfile(source, path)
            else:
                with open(path, "w", encoding="utf-8", newline="\n") as stream:
                    stream.write(text)
        put("Tamvorn.nuspec", NUSPEC.format(version=version))
        put("[Content_Types].xml", CONTENT_TYPES)
        put("_rels/.rels", RELATIONSHIPS)
        put("build/Tamvorn.targets", TARGETS)
        put("LICENSE.txt", source=os.path.join(SOURCE, "LICENSE"))
        for rid, name in NATIVE_NAMES.items():
            put(f"runtimes/{rid}/native/{name}", source=natives[rid])
        os.makedirs(os.path.join(staging, "lib", "netstandard2.0"))
        compile_binding(version, os.path.join(staging, "lib", "netstandard2.0", ASSEMBLY))
        os.makedirs(output, exist_ok=True)
        subprocess.run([sys.executable, ARCHIVE, staging, os.path.join(output, f"Tamvorn.{version}.nupkg"),
                        "--first", "_rels/.rels", "--first", "Tamvorn.nuspec"], check=True)


if __name__ == "__main__":
    main()
