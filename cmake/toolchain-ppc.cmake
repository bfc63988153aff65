# The board build: 32-bit big-endian PowerPC (powerpc-linux-gnu), with Debian's
# cross compiler; executables (the tests too) run under qemu-user.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR powerpc)

set(CMAKE_C_COMPILER powerpc-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER powerpc-linux-gnu-g++)

# zlib, expat and libmd, built from Debian's sources by scripts/build-ppc-deps.
get_filename_component(SIGNFW_PPC_DEPS "${CMAKE_CURRENT_LIST_DIR}/../third_party/ppc/sysroot" ABSOLUTE)
set(CMAKE_FIND_ROOT_PATH /usr/powerpc-linux-gnu "${SIGNFW_PPC_DEPS}")
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Static images: qemu-user then needs no target library tree at run time.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")

find_program(SIGNFW_QEMU_PPC NAMES qemu-ppc-static qemu-ppc REQUIRED)
set(CMAKE_CROSSCOMPILING_EMULATOR "${SIGNFW_QEMU_PPC}")

# pkg-config must not hand out the host's libraries.
set(ENV{PKG_CONFIG_LIBDIR} "${SIGNFW_PPC_DEPS}/lib/pkgconfig")
set(ENV{PKG_CONFIG_SYSROOT_DIR} "")

# The board's clock runs past 2038: a 64-bit time_t, as the host has.
set(CMAKE_C_FLAGS_INIT "-D_FILE_OFFSET_BITS=64 -D_TIME_BITS=64")
set(CMAKE_CXX_FLAGS_INIT "-D_FILE_OFFSET_BITS=64 -D_TIME_BITS=64")
