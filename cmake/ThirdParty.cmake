# The third-party libraries of the program, and how each one is linked: decided here, in one
# place, so that start-up stays light. Modules link the targets below (tess::<name>), never a
# pkg-config module of their own.
#
#   STATIC   the Debian static archive, with the archives it needs (pkg-config --static): the code
#            becomes part of the program and nothing is loaded for it at start.
#   RUNTIME  headers only: the module that owns the library opens the shared object on first use
#            with base/shared_library (net/curl_lib, pdf/writer/qrencode_lib, covidcert/cose/cbor,
#            cli/service/zip_lib, pdf/crypt/crypt for Argon2, pdf/reader/gnutls_lib for the GnuTLS
#            calls inside libqpdf.a), so only the commands that use it load it. Tests that call
#            such a library themselves link tess::<name>_linked.
#   SHARED   an ordinary NEEDED entry of the program.
#
# Every command needs only the C run-time (libc, libm and the loader), outside this table; the
# program links the C++ run-time in (cli/main/CMakeLists.txt). The NEEDED entries and the objects
# that `--version` maps are pinned by tests/startup.

set(TESS_THIRD_PARTY_STATIC_PKGS "")

# tess_third_party(<name> <STATIC|SHARED> <pkg-config modules...>) or
# tess_third_party(<name> RUNTIME <soname the loader opens> <pkg-config module>) defines tess::<name>.
macro(tess_third_party name mode)
  set(_tp_prefix "TESS_TP_${name}")
  string(MAKE_C_IDENTIFIER "${_tp_prefix}" _tp_prefix)
  add_library(tess::${name} INTERFACE IMPORTED GLOBAL)
  if("${mode}" STREQUAL "SHARED")
    pkg_check_modules(${_tp_prefix} REQUIRED IMPORTED_TARGET GLOBAL ${ARGN})
    target_link_libraries(tess::${name} INTERFACE PkgConfig::${_tp_prefix})
  elseif("${mode}" STREQUAL "STATIC" OR "${mode}" STREQUAL "RUNTIME")
    set(_tp_pkgs ${ARGN})
    if("${mode}" STREQUAL "RUNTIME")
      list(POP_FRONT _tp_pkgs TESS_TP_SONAME)
    endif()
    pkg_check_modules(${_tp_prefix} REQUIRED ${_tp_pkgs})
    set_target_properties(tess::${name} PROPERTIES
      INTERFACE_INCLUDE_DIRECTORIES "${${_tp_prefix}_INCLUDE_DIRS}"
      INTERFACE_COMPILE_OPTIONS "${${_tp_prefix}_CFLAGS_OTHER}")
    if("${mode}" STREQUAL "STATIC")
      list(APPEND TESS_THIRD_PARTY_STATIC_PKGS ${_tp_pkgs})
      target_link_libraries(tess::${name} INTERFACE tess_static_archives)
    else()
      # The loader opens the library by its run-time name; it must be the SONAME of the library
      # these headers belong to.
      list(GET ${_tp_prefix}_LINK_LIBRARIES 0 _tp_so)
      execute_process(COMMAND readelf -d ${_tp_so} OUTPUT_VARIABLE _tp_dynamic COMMAND_ERROR_IS_FATAL ANY)
      if(NOT _tp_dynamic MATCHES "Library soname: \\[${TESS_TP_SONAME}\\]")
        message(FATAL_ERROR "tess_third_party(${name}): the loader opens ${TESS_TP_SONAME}, which is not the SONAME of ${_tp_so}")
      endif()
      target_link_libraries(tess::${name} INTERFACE ${CMAKE_DL_LIBS})
      # Linked as usual, for tests that call the library directly.
      add_library(tess::${name}_linked INTERFACE IMPORTED GLOBAL)
      target_link_libraries(tess::${name}_linked INTERFACE tess::${name} ${${_tp_prefix}_LINK_LIBRARIES})
    endif()
  else()
    message(FATAL_ERROR "tess_third_party(${name}): unknown mode ${mode}")
  endif()
endmacro()

# All statically linked archives, in the one order pkg-config gives for all of them together (a
# library before the libraries it needs), so the link line never depends on which module came first.
add_library(tess_static_archives INTERFACE IMPORTED GLOBAL)

tess_third_party(qpdf STATIC libqpdf)
tess_third_party(botan STATIC botan-2)
tess_third_party(icu STATIC icu-uc)
tess_third_party(cairo STATIC cairo cairo-pdf cairo-ft)
tess_third_party(freetype STATIC freetype2)
tess_third_party(fontconfig STATIC fontconfig)
tess_third_party(stb STATIC stb)
tess_third_party(re2 STATIC re2)
tess_third_party(sodium STATIC libsodium)
tess_third_party(secp256k1 STATIC libsecp256k1)
tess_third_party(png STATIC libpng)
tess_third_party(zlib STATIC zlib)
# Every command parses the built-in ePrescription intermediate certificate at start. The shared
# libcrypto loaded by libcurl, libzip or cpp-httplib is another copy with its own state: the
# program exports none of the archives' symbols (--exclude-libs below), so neither copy binds to
# the other's functions, and no OpenSSL object passes between them (the program hands those
# libraries bytes and file names only).
# OpenSSL::Crypto, the name find_package(OpenSSL) gives it, is this same target.
tess_third_party(crypto STATIC libcrypto>=3)
add_library(OpenSSL::Crypto ALIAS tess::crypto)
# fmt: its headers and definitions only; base/fmt_impl.cpp compiles the library's few functions
# into the program, since Debian ships no static archive (FMT_SHARED, which fmt::fmt defines, only
# marks fmt's functions visible on this platform).
add_library(tess::fmt INTERFACE IMPORTED GLOBAL)
foreach(_tp_property INTERFACE_COMPILE_DEFINITIONS INTERFACE_INCLUDE_DIRECTORIES INTERFACE_COMPILE_FEATURES)
  get_target_property(_tp_value fmt::fmt ${_tp_property})
  if(_tp_value)
    set_target_properties(tess::fmt PROPERTIES ${_tp_property} "${_tp_value}")
  endif()
endforeach()
tess_third_party(curl RUNTIME libcurl.so.4 libcurl)
tess_third_party(gnutls RUNTIME libgnutls.so.30 gnutls)
# Not static: libsodium.a carries its own one-lane Argon2 under the same global names.
tess_third_party(argon2 RUNTIME libargon2.so.1 libargon2)
tess_third_party(qrencode RUNTIME libqrencode.so.4 libqrencode)
tess_third_party(cbor RUNTIME libcbor.so.0.8 libcbor)
tess_third_party(zip RUNTIME libzip.so.4 libzip)
# The fake platform and the benchmark baselines (server mode itself is on header-only Boost.Beast).
tess_third_party(httplib SHARED cpp-httplib)

# The C run-time's own libraries stay shared (they are part of libc); a library whose static
# archive Debian does not ship is left out: the link fails if an object the program uses needs it.
set(_tp_system m c dl rt pthread atomic stdc++ gcc_s)
set(_tp_archives "")
# The archives alone (tests/startup checks that the program exports none of their symbols).
set(TESS_THIRD_PARTY_ARCHIVES "")
pkg_check_modules(TESS_TP_ALL_STATIC REQUIRED ${TESS_THIRD_PARTY_STATIC_PKGS})
set(_tp_names ${TESS_TP_ALL_STATIC_STATIC_LIBRARIES})
# Keep the last occurrence of a repeated name: it comes after everything that needs it.
list(REVERSE _tp_names)
list(REMOVE_DUPLICATES _tp_names)
list(REVERSE _tp_names)
foreach(lib IN LISTS _tp_names)
  if(lib IN_LIST _tp_system)
    list(APPEND _tp_archives ${lib})
    continue()
  endif()
  find_library(TESS_ARCHIVE_${lib} NAMES lib${lib}.a PATHS ${TESS_TP_ALL_STATIC_STATIC_LIBRARY_DIRS} NO_CACHE)
  if(TESS_ARCHIVE_${lib})
    list(APPEND _tp_archives ${TESS_ARCHIVE_${lib}})
    list(APPEND TESS_THIRD_PARTY_ARCHIVES ${TESS_ARCHIVE_${lib}})
  else()
    message(STATUS "No static archive of ${lib}: left out of the static link")
  endif()
endforeach()
set_target_properties(tess_static_archives PROPERTIES INTERFACE_LINK_LIBRARIES "${_tp_archives};Threads::Threads")
# A program exports no symbol of a static archive: a library opened later (libcurl with its own
# libcrypto, libgnutls beside the forwarders of pdf/reader/gnutls_lib) binds to its own code, never
# to the program's copy, and the loader has fewer symbols to resolve at start.
set_target_properties(tess_static_archives PROPERTIES INTERFACE_LINK_OPTIONS "LINKER:--exclude-libs,ALL")
unset(_tp_names)
unset(_tp_archives)
unset(_tp_system)
