# SPDX-License-Identifier: Apache-2.0
# 32-bit x86 with SSE2 arithmetic: the target the library's record layouts
# are documented for. x87 excess precision would break float32 rounding.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR i686)
set(CMAKE_C_FLAGS_INIT "-m32 -msse2 -mfpmath=sse")
set(CMAKE_CXX_FLAGS_INIT "-m32 -msse2 -mfpmath=sse")
set(CMAKE_EXE_LINKER_FLAGS_INIT "-m32")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-m32")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "-m32")

# Where the kernel cannot run 32-bit programs, tests run under user-mode
# emulation (tools/run-tests.sh passes -DLUMR_I386_EMULATOR=qemu-i386).
if(LUMR_I386_EMULATOR)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${LUMR_I386_EMULATOR} -L /)
endif()
