# Linux builds are hardened the way Debian builds its packages (dpkg-buildflags
# with hardening=+all: stack protector, fortified libc calls, read-only
# relocations bound at load time), so the binaries the tests run are the ones
# the package ships. The sanitizer builds bring their own instrumentation.
if(NOT WIN32 AND KESTRILL_SANITIZE STREQUAL "")
    add_compile_options(-fstack-protector-strong -Wformat -Werror=format-security)
    add_compile_definitions(_FORTIFY_SOURCE=2)
    add_link_options(LINKER:-z,relro LINKER:-z,now)
endif()
