# The hardening every Debian package is built with, for the Linux release
# and package builds (ROTALINE_HARDEN, on in the release and bench presets,
# so that the benchmarks measure what ships): buffer checks of the C
# library's functions where a size is known (_FORTIFY_SOURCE=3, in place of
# any level the compiler sets by itself), a stack guard in every function
# with a local array or address taken, relocations made read-only once the
# program is loaded and every symbol bound at the start, and a
# position-independent program. The Windows builds stay as they are.
add_compile_options(-U_FORTIFY_SOURCE -D_FORTIFY_SOURCE=3 -fstack-protector-strong)
add_link_options(-Wl,-z,relro,-z,now)

set(CMAKE_POSITION_INDEPENDENT_CODE ON)
include(CheckPIESupported)
check_pie_supported(LANGUAGES CXX)
