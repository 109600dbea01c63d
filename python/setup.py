"""Builds the extension module pillar._pillar with the project's CMake, from the folder above this
one, and puts it into the package. No network: with --no-build-isolation the build uses the
interpreter's own setuptools and pybind11 (Debian's python3-pybind11)."""

import os
import pathlib
import subprocess
import sys

from setuptools import Extension, setup
from setuptools.command.build_ext import build_ext

ROOT = pathlib.Path(__file__).resolve().parent.parent


class CMakeExtension(Extension):
    def __init__(self, name):
        super().__init__(name, sources=[])


class CMakeBuild(build_ext):
    def build_extension(self, ext):
        target = pathlib.Path(self.get_ext_fullpath(ext.name)).resolve()
        build = pathlib.Path(self.build_temp).resolve() / "cmake"
        stage = build / "stage"
        subprocess.run(["cmake", "-S", str(ROOT), "-B", str(build), "-DCMAKE_BUILD_TYPE=Release",
                        "-DBUILD_TESTING=OFF", "-DPILLAR_PYTHON=ON", f"-DPython3_EXECUTABLE={sys.executable}",
                        f"-DPILLAR_PYTHON_STAGE={stage}"], check=True)
        jobs = os.environ.get("CMAKE_BUILD_PARALLEL_LEVEL", "4")
        subprocess.run(["cmake", "--build", str(build), "--target", "_pillar", "-j", jobs], check=True)
        built = next((stage / "pillar").glob("_pillar*.so"))
        target.parent.mkdir(parents=True, exist_ok=True)
        target.write_bytes(built.read_bytes())


# The project's one version, beside CMake's.
VERSION = (ROOT / "VERSION").read_text().strip()

setup(version=VERSION, ext_modules=[CMakeExtension("pillar._pillar")], cmdclass={"build_ext": CMakeBuild})
