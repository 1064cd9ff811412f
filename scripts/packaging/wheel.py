"""Builds the Python wheel for one platform: the module as the package
tamvorn, with the platform's library inside it, which the module loads
first. Built with the system's own setuptools and wheel, offline.

    wheel.py LIBRARY PLATFORM VERSION OUTPUT_DIR

PLATFORM is the wheel's platform tag: linux_x86_64, linux_aarch64, win32 or
win_amd64. The library is installed under the name that the module looks
for beside itself."""

import os
import re
import shutil
import subprocess
import sys
import tempfile

SOURCE = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
MODULE = os.path.join(SOURCE, "bindings", "python", "tamvorn.py")
BUILD_PYTHON = os.environ.get("TAMVORN_BUILD_PYTHON", "/usr/bin/python3")
LIBRARY_NAMES = {"linux_x86_64": "libtamvorn.so.1", "linux_aarch64": "libtamvorn.so.1",
                 "win32": "Tamvorn.dll", "win_amd64": "Tamvorn.dll"}

SETUP = '''from setuptools import Distribution, setup
from wheel.bdist_wheel import bdist_wheel


class NativeDistribution(Distribution):
    """Installed where platform code goes, since it holds a native library."""

    def has_ext_modules(self):
        return True


class PlatformWheel(bdist_wheel):
    """Any Python 3 on the one platform: the package loads its library
    through ctypes and has no extension module."""

    def get_tag(self):
        return "py3", "none", {platform!r}


setup(name="tamvorn", version={version!r},
      description="Check a file against its CRC-32C, and rename files all or nothing",
      long_description=open("README.md", encoding="utf-8").read(), long_description_content_type="text/markdown",
      license="MIT", packages=["tamvorn"], package_data={{"tamvorn": [{library!r}]}},
      python_requires=">=3.8", distclass=NativeDistribution, cmdclass={{"bdist_wheel": PlatformWheel}})
'''
PYPROJECT = '''[build-system]
requires = ["setuptools", "wheel"]
build-backend = "setuptools.build_meta"
'''
README = '''# tamvorn

The Tamvorn library for Python: `tamvorn.check`, `tamvorn.verify`, `tamvorn.rename` and
`tamvorn.move`, with the native library for this platform inside the package.
'''


def main():
    library, platform, version, output = sys.argv[1:5]
    module = open(MODULE, encoding="utf-8").read()
    declared = re.search(r'^__version__ = "([^"]+)"$', module, re.MULTILINE)
    if not declared or declared.group(1) != version:
        sys.exit(f"{MODULE} says __version__ {declared and declared.group(1)}, the project {version}")
    name = LIBRARY_NAMES[platform]
    # The wheel records each file's mode, which a new file takes from the
    # umask: the same modes for everyone who packs it.
    os.umask(0o022)
    with tempfile.TemporaryDirectory() as staging:
        package = os.path.join(staging, "tamvorn")
        os.makedirs(package)
        shutil.copyfile(MODULE, os.path.join(package, "__init__.py"))
        shutil.copyfile(library, os.path.join(package, name))
        files = {"setup.py": SETUP.format(platform=platform, version=version, library=name),
                 "pyproject.toml": PYPROJECT, "README.md": README}
        for file_name, text in files.items():
            with open(os.path.join(staging, file_name), "w", encoding="utf-8") as stream:
                stream.write(text)
        shutil.copyfile(os.path.join(SOURCE, "LICENSE"), os.path.join(staging, "LICENSE"))
        # Debian's Python, which has Debian's build, setuptools and wheel;
        # from the staging folder, where no build/ folder of a source tree
        # can stand in for the build module.
        # setuptools warns of each step it skips when bytecode is turned off;
        # the wheel holds no bytecode either way.
        environment = {key: value for key, value in os.environ.items() if key != "PYTHONDONTWRITEBYTECODE"}
        subprocess.run([BUILD_PYTHON, "-m", "build", "--no-isolation", "--wheel", "--outdir",
                        os.path.abspath(output), staging], cwd=staging, env=environment, check=True,
                       stdout=subprocess.DEVNULL)


if __name__ == "__main__":
    main()
