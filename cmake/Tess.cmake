# Module list, in dependency order (lower layers first).
set(TESS_MODULES
  base
  servicekit
  net
  platform/errors
  platform/transport
  pdf/crypt
  pdf/model
  pdf/links
  pdf/resources
  pdf/reader
  pdf/writer
  pdf/authentication
  pdf/api
  pdf/storage
  pdf/client
  claims/claim
  claims/validator
  claims/decryptor
  claims/timestamp
  claims/identity
  claims/fetcher
  claims/fetcher/cache
  claims
  claims/timestamp/api
  erx
  covidcert/base45
  covidcert/cose
  covidcert/dgcschema
  covidcert/validator
  covidcert/pdf
  covidcert/generator
  pdflegacy/errors
  pdflegacy/model
  pdflegacy/crypt
  pdflegacy/resources
  pdflegacy/reader
  pdflegacy/writer
  pdflegacy/api
  pdflegacy/storage
  pdflegacy/client
  cli/config
  cli/logs
  cli/remotelog
  cli/language
  cli/shell
  cli/api
  cli/api/oneshot
  cli/archive
  cli/urlschemas
  cli/ghostscript
  cli/pdf
  cli/commands
  cli/service
  cli/runs
  cli/server
  cli/main
)

# tess_module(<target> DEPS <libs...>)
# Builds the folder's sources (all *.cpp except *_test.cpp and *_fuzz.cpp) into one
# static library, and its *_test.cpp files into one GoogleTest executable.
function(tess_module name)
  cmake_parse_arguments(M "" "" "DEPS;TEST_DEPS" ${ARGN})
  file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  list(FILTER srcs EXCLUDE REGEX "_(test|fuzz)\\.cpp$")
  if(srcs)
    add_library(${name} STATIC ${srcs})
    target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
    target_link_libraries(${name} PUBLIC ${M_DEPS})
  else()
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${PROJECT_SOURCE_DIR})
    target_link_libraries(${name} INTERFACE ${M_DEPS})
  endif()
  if(TESS_BUILD_TESTS)
    file(GLOB tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*_test.cpp)
    if(tests)
      add_executable(${name}_test ${tests})
      target_link_libraries(${name}_test PRIVATE ${name} ${M_TEST_DEPS} GTest::gmock GTest::gtest_main)
      target_compile_definitions(${name}_test PRIVATE
        TESS_VECTORS_DIR="${TESS_VECTORS_DIR}"
        TESS_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
      # Each module's tests carry its name as a label (ctest -L tess_cli_server).
      gtest_discover_tests(${name}_test DISCOVERY_TIMEOUT 120
        PROPERTIES ENVIRONMENT "TESS_VECTORS_DIR=${TESS_VECTORS_DIR}" LABELS ${name})
    endif()
  endif()
endfunction()

# tess_fuzz_target(<target> SOURCE <file> COVER <libs...>)
# A libFuzzer target (only with TESS_FUZZ). The COVER libraries (the first is linked) are built
# with coverage. With clang: -fsanitize=fuzzer. With GCC, whose C++23 library clang 14 cannot
# compile, GCC's -fsanitize-coverage=trace-pc feeds clang's libFuzzer runtime through
# tests/fuzz/gcc_coverage.cpp.
function(tess_fuzz_target name)
  cmake_parse_arguments(F "" "SOURCE" "COVER" ${ARGN})
  add_executable(${name} ${F_SOURCE})
  list(GET F_COVER 0 main_lib)
  # tests/fuzz/fuzz_support.hpp silences the logs.
  target_link_libraries(${name} PRIVATE ${main_lib} tess_servicekit)
  if(CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    foreach(lib IN LISTS F_COVER)
      target_compile_options(${lib} PRIVATE -fsanitize=fuzzer-no-link)
    endforeach()
    target_compile_options(${name} PRIVATE -fsanitize=fuzzer,address,undefined)
    target_link_options(${name} PRIVATE -fsanitize=fuzzer,address,undefined)
  else()
    file(GLOB fuzzer_rt /usr/lib/llvm-*/lib/clang/*/lib/linux/libclang_rt.fuzzer-x86_64.a)
    if(NOT fuzzer_rt)
      message(FATAL_ERROR "TESS_FUZZ needs clang's libFuzzer runtime (libclang-rt-dev)")
    endif()
    list(GET fuzzer_rt 0 fuzzer_rt)
    foreach(lib IN LISTS F_COVER)
      target_compile_options(${lib} PRIVATE -fsanitize-coverage=trace-pc)
    endforeach()
    target_sources(${name} PRIVATE ${PROJECT_SOURCE_DIR}/tests/fuzz/gcc_coverage.cpp)
    target_compile_options(${name} PRIVATE -fsanitize=address,undefined)
    # Our __sanitizer_cov_trace_pc comes first and replaces the runtime's.
    target_link_options(${name} PRIVATE -fsanitize=address,undefined -Wl,--allow-multiple-definition)
    target_link_libraries(${name} PRIVATE ${fuzzer_rt})
  endif()
endfunction()
