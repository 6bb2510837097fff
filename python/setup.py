# Builds the mav module for pip: libmav and the compiled core mav._mav are built by CMake from
# the repository around this folder (the same targets as -DMAV_PYTHON=ON), offline, with the
# compiler, CMake, pybind11 and libmav's libraries from the system:
#   pip install --no-build-isolation ./python
import os
import re
import shutil
import subprocess
import sys
from pathlib import Path

from setuptools import Extension, setup
from setuptools.command.build_ext import build_ext

HERE = Path(__file__).resolve().parent
SOURCE = HERE.parent


def version() -> str:
    text = (SOURCE / "CMakeLists.txt").read_text()
    return re.search(r"project\(mav VERSION (\d+\.\d+\.\d+)", text).group(1)


class CMakeBuild(build_ext):
    def build_extension(self, ext):
        if not (SOURCE / "include" / "mav.h").is_file():
            raise RuntimeError(f"the mav module is built inside the mav repository; {SOURCE} is not one")
        build = Path(self.build_temp).resolve() / "cmake"
        configure = [
            "cmake", "-S", str(SOURCE), "-B", str(build),
            "-DCMAKE_BUILD_TYPE=Release", "-DMAV_PYTHON=ON", "-DMAV_BUILD_TESTS=OFF",
            "-DMAV_BUILD_FUZZERS=OFF", "-DMAV_WITH_SDL=OFF", f"-DPython_EXECUTABLE={sys.executable}",
        ]
        subprocess.run(configure, check=True, stdout=subprocess.DEVNULL)
        jobs = os.environ.get("CMAKE_BUILD_PARALLEL_LEVEL") or str(os.cpu_count() or 1)
        subprocess.run(["cmake", "--build", str(build), "--target", "mav_python", "--parallel", jobs], check=True)
        built = next((build / "python" / "mav").glob("_mav*.so"))
        target = Path(self.get_ext_fullpath(ext.name))
        target.parent.mkdir(parents=True, exist_ok=True)
        shutil.copyfile(built, target)


setup(
    version=version(),
    packages=["mav"],
    package_data={"mav": ["py.typed"]},
    ext_modules=[Extension("mav._mav", sources=[])],
    cmdclass={"build_ext": CMakeBuild},
    zip_safe=False,
)
