# One static library per package folder, plus one test executable of its *_test.cpp files.
# Platform files end in _win.cpp or _posix.cpp and are picked per target.

# The package folders: every folder under the root that holds a
# CMakeLists.txt, but the build folders and those the root adds on terms of
# its own (TESSEL_OTHER_FOLDERS). A folder reads what other folders define
# only through target names, generator expressions or tessel_use_target_file,
# which CMake resolves once every folder is read, so the order is the name
# order. Each one's CMakeLists.txt begins with a line "# <summary>", which
# README.md's package list shows (./run docs).
set(TESSEL_OTHER_FOLDERS bench build fuzz tools)
file(GLOB top LIST_DIRECTORIES true CONFIGURE_DEPENDS RELATIVE ${CMAKE_SOURCE_DIR} ${CMAKE_SOURCE_DIR}/*)
set(TESSEL_PACKAGES)
foreach(dir IN LISTS top)
  if(NOT IS_DIRECTORY ${CMAKE_SOURCE_DIR}/${dir} OR dir MATCHES "^[.]" OR dir IN_LIST TESSEL_OTHER_FOLDERS)
    continue()
  endif()
  file(GLOB_RECURSE lists CONFIGURE_DEPENDS RELATIVE ${CMAKE_SOURCE_DIR} ${CMAKE_SOURCE_DIR}/${dir}/CMakeLists.txt)
  foreach(file IN LISTS lists)
    get_filename_component(pkg ${file} DIRECTORY)
    list(APPEND TESSEL_PACKAGES ${pkg})
  endforeach()
endforeach()
list(SORT TESSEL_PACKAGES)

# tessel_package_summary(<folder> <var>): the summary line of a package folder.
# It stands alone, so a comment that goes on to a second line is no summary.
function(tessel_package_summary folder var)
  file(STRINGS ${CMAKE_SOURCE_DIR}/${folder}/CMakeLists.txt lines LIMIT_COUNT 2)
  list(APPEND lines "" "")
  list(GET lines 0 first)
  list(GET lines 1 second)
  string(REGEX MATCH "^# [^ ].*" summary "${first}")
  if(NOT summary OR second MATCHES "^#")
    message(FATAL_ERROR "${folder}/CMakeLists.txt: the first line is not the package's summary "
                        "(\"# <one line>\", with no comment on the line after it)")
  endif()
  string(SUBSTRING "${summary}" 2 -1 summary)
  set(${var} "${summary}" PARENT_SCOPE)
endfunction()
# Read once here, for every preset; the reference generator lists them.
foreach(pkg IN LISTS TESSEL_PACKAGES)
  tessel_package_summary(${pkg} TESSEL_PACKAGE_SUMMARY_${pkg})
endforeach()

# Each function in its own section lets the static programs drop the code
# they never call; the pages that exec maps shrink with it.
if(NOT WIN32 AND NOT CMAKE_CXX_FLAGS MATCHES "-fsanitize")
  add_compile_options(-ffunction-sections -fdata-sections)
endif()

# A release program is the same bytes whoever builds it where. The folders of
# the checkout leave no mark in recorded file names: the compiler sees sources
# by full path, or relative to the build folder when the compiler cache has
# rewritten them, so both forms are mapped. The compiler tries the last map
# first: the build folder's, which lies inside the source folder. Test builds
# keep full paths for debuggers and sanitizer reports.
file(RELATIVE_PATH TESSEL_SOURCE_FROM_BUILD ${CMAKE_BINARY_DIR} ${CMAKE_SOURCE_DIR})
string(REGEX REPLACE "/$" "" TESSEL_SOURCE_FROM_BUILD "${TESSEL_SOURCE_FROM_BUILD}")
add_compile_options("$<$<CONFIG:Release>:-ffile-prefix-map=${CMAKE_SOURCE_DIR}/=;-ffile-prefix-map=${TESSEL_SOURCE_FROM_BUILD}/=;-ffile-prefix-map=${CMAKE_BINARY_DIR}/=>")
# The mingw linker stamps each image with the link time unless told not to;
# the only time a build records is the commit's.
if(WIN32)
  add_link_options(-Wl,--no-insert-timestamp)
endif()
# Archives without member times, owners or modes, whatever the binutils default.
foreach(lang C CXX)
  set(CMAKE_${lang}_ARCHIVE_CREATE "<CMAKE_AR> qcD <TARGET> <LINK_FLAGS> <OBJECTS>")
  set(CMAKE_${lang}_ARCHIVE_APPEND "<CMAKE_AR> qD <TARGET> <LINK_FLAGS> <OBJECTS>")
  set(CMAKE_${lang}_ARCHIVE_FINISH "<CMAKE_RANLIB> -D <TARGET>")
endforeach()

if(WIN32)
  set(TESSEL_OTHER_PLATFORM_SUFFIX "_posix")
else()
  set(TESSEL_OTHER_PLATFORM_SUFFIX "_win")
endif()

# tessel_platform_files(<var>): drops from the list in <var> the other
# platform's files, those whose name ends in its suffix before .cpp or
# _test.cpp.
function(tessel_platform_files var)
  list(FILTER ${var} EXCLUDE REGEX "${TESSEL_OTHER_PLATFORM_SUFFIX}(_test)?\\.cpp$")
  set(${var} ${${var}} PARENT_SCOPE)
endfunction()

find_library(TESSEL_GCRYPT_LIB NAMES libgcrypt.a gcrypt REQUIRED)
find_library(TESSEL_GPG_ERROR_LIB NAMES libgpg-error.a gpg-error REQUIRED)
add_library(tessel_gcrypt INTERFACE)
target_link_libraries(tessel_gcrypt INTERFACE ${TESSEL_GCRYPT_LIB} ${TESSEL_GPG_ERROR_LIB})
if(WIN32)
  target_link_libraries(tessel_gcrypt INTERFACE ws2_32)
endif()
add_library(tessel::gcrypt ALIAS tessel_gcrypt)

# Boost.Beast is header-only. The mingw build must not see /usr/include (glibc
# headers), so it gets a directory holding just a link to the boost headers.
add_library(tessel_boost INTERFACE)
if(WIN32)
  set(TESSEL_BOOST_DIR ${CMAKE_BINARY_DIR}/boost-include)
  file(MAKE_DIRECTORY ${TESSEL_BOOST_DIR})
  file(CREATE_LINK /usr/include/boost ${TESSEL_BOOST_DIR}/boost SYMBOLIC)
  target_include_directories(tessel_boost SYSTEM INTERFACE ${TESSEL_BOOST_DIR})
  target_link_libraries(tessel_boost INTERFACE ws2_32 mswsock)
endif()
target_compile_definitions(tessel_boost INTERFACE BOOST_ASIO_NO_DEPRECATED BOOST_BEAST_USE_STD_STRING_VIEW)
add_library(tessel::boost ALIAS tessel_boost)

# TESSEL_WERROR (the test presets) makes every warning an error; the release
# presets leave it off, so that a newer compiler's new warning never stops a
# release build.
function(tessel_warnings target)
  if(CMAKE_CXX_COMPILER_ID MATCHES "GNU|Clang")
    target_compile_options(${target} PRIVATE -Wall -Wextra -Werror=return-type -Wno-missing-field-initializers)
    if(TESSEL_WERROR)
      target_compile_options(${target} PRIVATE -Werror)
    endif()
  endif()
endfunction()

# Sets list-valued properties on the tests gtest_discover_tests lists in the
# variable <list>, which it cannot pass itself (it flattens them: LABELS "unit;wine"
# came out as the label unit and a stray word). Tests whose names match
# <tpm_regex> also get label tpm, the swtpm fixture and its lock; those that
# match <slow_regex> get label slow; all of them require <extra_fixtures>.
function(tessel_test_properties list labels locks tpm_regex slow_regex extra_fixtures)
  string(CONCAT script "foreach(t IN LISTS ${list})\n  set(labels \"${labels}\")\n  set(locks \"${locks}\")\n"
    "  set(fixtures \"${extra_fixtures}\")\n")
  if(tpm_regex)
    string(APPEND script "  if(t MATCHES [==[${tpm_regex}]==])\n"
      "    list(APPEND labels tpm)\n    list(APPEND locks swtpm)\n    list(APPEND fixtures swtpm)\n  endif()\n")
  endif()
  if(slow_regex)
    string(APPEND script "  if(t MATCHES [==[${slow_regex}]==])\n    list(APPEND labels slow)\n  endif()\n")
  endif()
  string(APPEND script "  set_tests_properties(\"\${t}\" PROPERTIES LABELS \"\${labels}\")\n"
    "  if(locks)\n    set_tests_properties(\"\${t}\" PROPERTIES RESOURCE_LOCK \"\${locks}\")\n  endif()\n"
    "  if(fixtures)\n    set_tests_properties(\"\${t}\" PROPERTIES FIXTURES_REQUIRED \"\${fixtures}\")\n  endif()\n"
    "endforeach()\n")
  set(file ${CMAKE_CURRENT_BINARY_DIR}/${list}_properties.cmake)
  file(WRITE ${file} "${script}")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${file})
endfunction()

# tessel_package(NAME DEPS <targets...> TEST_DEPS <targets...>
#                TEST_PROPERTIES <property value>... [FIXTURES <fixtures...>] [E2E]
#                [TPM | TPM_TESTS <regex>] [SLOW_TESTS <regex>] [TBS_TESTS <filter>] [TBS_ONLY <filter>])
# The package's library is the target tessel_NAME, which DEPS and TEST_DEPS
# name as tessel::NAME (system libraries by their bare names); its test
# program is tessel_NAME_test.
# FIXTURES: ctest fixtures that every test of the package requires.
# E2E: the tests run the built programs, so they get label e2e instead of unit.
# SLOW_TESTS: the tests whose names match <regex> wait on the real clock for
# seconds; they get label slow, so that a quick run can leave them out.
# TPM: the package's tests run against the two swtpm simulators of the ctest
# fixture "swtpm" (harness/swtpm.h): they get label tpm, require the fixture
# and hold RESOURCE_LOCK swtpm. TPM_TESTS: only the tests whose names
# ("Suite.Test") match <regex> do.
# TBS_TESTS (Windows): the tests that the GoogleTest filter selects run a
# second time, named "tbs:Suite.Test", with the test TPM Base Services
# library (harness/tbs_dll) as their way to the simulators. TBS_ONLY: tests
# that run that way only.
function(tessel_package name)
  cmake_parse_arguments(P "TPM;E2E" "TPM_TESTS;SLOW_TESTS;TBS_TESTS;TBS_ONLY" "DEPS;TEST_DEPS;TEST_PROPERTIES;FIXTURES" ${ARGN})
  set(lib tessel_${name})
  file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  list(FILTER srcs EXCLUDE REGEX "_test\\.cpp$")
  tessel_platform_files(srcs)
  if(srcs)
    add_library(${lib} STATIC ${srcs})
    target_include_directories(${lib} PUBLIC ${CMAKE_SOURCE_DIR})
    target_link_libraries(${lib} PUBLIC ${P_DEPS})
    tessel_warnings(${lib})
    if(TESSEL_TEST_HOOKS)
      target_compile_definitions(${lib} PUBLIC TESSEL_TEST_HOOKS=1)
    endif()
  else()
    add_library(${lib} INTERFACE)
    target_include_directories(${lib} INTERFACE ${CMAKE_SOURCE_DIR})
    target_link_libraries(${lib} INTERFACE ${P_DEPS})
  endif()
  add_library(tessel::${name} ALIAS ${lib})

  if(NOT TESSEL_TESTS)
    return()
  endif()
  file(GLOB tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*_test.cpp)
  tessel_platform_files(tests)
  if(tests)
    set(test ${lib}_test)
    add_executable(${test} ${tests})
    target_link_libraries(${test} PRIVATE tessel::${name} ${P_TEST_DEPS} GTest::gmock GTest::gtest_main)
    target_compile_definitions(${test} PRIVATE TESSEL_TESTDATA_DIR="${TESSEL_SHARED_DIR}/testdata")
    tessel_warnings(${test})
    set(labels unit)
    if(P_E2E)
      set(labels e2e)
    endif()
    set(fixtures ${P_FIXTURES})
    if(WIN32)
      list(APPEND labels wine)
      # The prefix they ran in goes when the last of them is done.
      list(APPEND fixtures wine)
    endif()
    set(locks "")
    list(FIND P_TEST_PROPERTIES RESOURCE_LOCK i)
    if(i GREATER_EQUAL 0)
      math(EXPR v "${i} + 1")
      list(GET P_TEST_PROPERTIES ${v} locks)
      list(REMOVE_AT P_TEST_PROPERTIES ${i} ${v})
    endif()
    if(P_TPM)
      set(P_TPM_TESTS ".")
    endif()
    if(WIN32)
      tessel_plan_program(${test} "${labels}" "${P_TPM_TESTS}" "${P_SLOW_TESTS}" "${P_TBS_TESTS}" "${P_TBS_ONLY}")
    endif()
    set(filter "")
    if(WIN32 AND P_TBS_ONLY)
      set(filter TEST_FILTER "-${P_TBS_ONLY}")
    endif()
    gtest_discover_tests(${test} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60 ${filter}
      PROPERTIES ${P_TEST_PROPERTIES})
    tessel_test_properties(${test}_TESTS "${labels}" "${locks}" "${P_TPM_TESTS}" "${P_SLOW_TESTS}" "${fixtures}")
    if(WIN32 AND (P_TBS_TESTS OR P_TBS_ONLY))
      string(JOIN ":" tbs_filter ${P_TBS_TESTS} ${P_TBS_ONLY})
      gtest_discover_tests(${test} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60 TEST_PREFIX "tbs:"
        TEST_FILTER "${tbs_filter}" TEST_LIST ${test}_tbs_TESTS PROPERTIES ${P_TEST_PROPERTIES})
      tessel_test_properties(${test}_tbs_TESTS "${labels};tbs" "${locks}" "." "${P_SLOW_TESTS}" "tbs;${fixtures}")
      tessel_tbs_environment(${test}_tbs_TESTS "")
    endif()
  endif()
endfunction()

# Gives the tests in the list variable <list> the environment of the runs
# through the test TPM Base Services library: the test harness points it at
# the simulators (TESSEL_TEST_TPM_VIA), and Wine loads it instead of its own
# (its loader reads WINEDLLOVERRIDES from the Unix environment, which a
# Windows child inherits too). <regex>: only the tests it matches, with
# <overrides> added to the DLL overrides.
function(tessel_tbs_environment list regex)
  cmake_parse_arguments(P "" "" "OVERRIDES" ${ARGN})
  set(overrides tbs=n ${P_OVERRIDES} "mscoree,mshtml=")
  string(JOIN "\\;" overrides ${overrides})
  if(NOT regex)
    set(regex ".")
  endif()
  string(MD5 key "${regex} ${overrides}")
  set(file ${CMAKE_CURRENT_BINARY_DIR}/${list}_environment_${key}.cmake)
  file(WRITE ${file} "foreach(t IN LISTS ${list})\n  if(t MATCHES [==[${regex}]==])\n"
    "    set_tests_properties(\"\${t}\" PROPERTIES ENVIRONMENT"
    " [==[TESSEL_TEST_TPM_VIA=tbs;WINEDLLOVERRIDES=${overrides}]==])\n  endif()\nendforeach()\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${file})
endfunction()

# tessel_program(<name> [DESCRIPTION <text>] SOURCES <files...> DEPS <targets...>):
# one executable. DESCRIPTION marks a shipped program: on Windows it carries a
# version resource with that file description, and the application manifest
# of cmake/windows. Test helpers go without.
function(tessel_program name)
  cmake_parse_arguments(P "" "DESCRIPTION" "SOURCES;DEPS" ${ARGN})
  add_executable(${name} ${P_SOURCES})
  target_link_libraries(${name} PRIVATE ${P_DEPS})
  tessel_warnings(${name})
  if(WIN32 AND P_DESCRIPTION)
    tessel_program_resources(${name} "${P_DESCRIPTION}")
  endif()
  set_property(GLOBAL APPEND PROPERTY TESSEL_PROGRAMS ${name})
  if(P_DESCRIPTION)
    set_property(GLOBAL APPEND PROPERTY TESSEL_SHIPPED_PROGRAMS ${name})
  endif()
  # The programs stand alone, as the Windows .exe files do; a static program
  # also starts faster, which counts for one short command per run. The
  # sanitizer runtimes cannot be linked statically.
  # Stripped and without unreferenced sections too: exec of a larger image
  # costs a measurable share of a 3 ms run. Test programs keep their symbols.
  if(NOT WIN32 AND NOT CMAKE_CXX_FLAGS MATCHES "-fsanitize")
    target_link_options(${name} PRIVATE -static -Wl,--gc-sections)
    if(TESSEL_STRIP_PROGRAMS)
      target_link_options(${name} PRIVATE -s)
    endif()
    # A program whose start-up cost matters lists the functions one run
    # executes (bench/startup_order writes the list); placed side by side they
    # fill a few pages instead of faulting in pages all over the image.
    set(order ${CMAKE_CURRENT_SOURCE_DIR}/startup_order.txt)
    if(EXISTS ${order})
      target_link_options(${name} PRIVATE -fuse-ld=lld -Wl,--symbol-ordering-file=${order}
                          -Wl,--no-warn-symbol-ordering)
      set_property(TARGET ${name} APPEND PROPERTY LINK_DEPENDS ${order})
    endif()
  endif()
endfunction()

# The resource script of program <name>: the fixed fields filled in now, the
# long version text included from what the version package writes whenever
# the build record changes.
function(tessel_program_resources name description)
  tessel_version(numbers long_header)
  string(JOIN "," numbers ${numbers})
  set(manifest ${CMAKE_SOURCE_DIR}/cmake/windows/program.manifest)
  set(rc ${CMAKE_CURRENT_BINARY_DIR}/${name}.rc)
  configure_file(${CMAKE_SOURCE_DIR}/cmake/windows/program.rc.in ${rc} @ONLY)
  target_sources(${name} PRIVATE ${rc})
  # The resource compiler reports no included files to the build tool.
  set_source_files_properties(${rc} PROPERTIES OBJECT_DEPENDS "${long_header};${manifest}")
  add_dependencies(${name} version_long_header)
endfunction()

# tessel_version(<numbers_var> <long_header_var>): the base version's three
# numbers as the version package holds them, read from its source so that
# the Windows version resource has no copy of its own (an edit reconfigures),
# and the header into which that package writes the long version text.
function(tessel_version numbers_var long_header_var)
  set(source ${CMAKE_SOURCE_DIR}/version/version.cpp)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${source})
  file(STRINGS ${source} base_line REGEX "kBaseVersionText = ")
  if(NOT base_line MATCHES "= \"([0-9]+)\\.([0-9]+)\\.([0-9]+)[^0-9.]")
    message(FATAL_ERROR "version/version.cpp: no base version of the form N.N.N in: ${base_line}")
  endif()
  set(${numbers_var} ${CMAKE_MATCH_1} ${CMAKE_MATCH_2} ${CMAKE_MATCH_3} PARENT_SCOPE)
  set(${long_header_var} ${CMAKE_BINARY_DIR}/version/version_long.h PARENT_SCOPE)
endfunction()

# tessel_use_target_file(<target> <other> <macro>): compiles <target> with
# <macro> as the path of <other>'s file, and builds <other> first, when some
# folder defines <other>; else <macro> is "". Decided once every folder is
# read, whichever folder defines <other>.
function(tessel_use_target_file target other macro)
  # A deferred call reads its arguments' variables when it runs, so the
  # values go in now.
  cmake_language(EVAL CODE "cmake_language(DEFER DIRECTORY [[${CMAKE_SOURCE_DIR}]] CALL tessel_use_target_file_now [[${target}]] [[${other}]] [[${macro}]])")
endfunction()
function(tessel_use_target_file_now target other macro)
  if(TARGET ${other})
    target_compile_definitions(${target} PRIVATE ${macro}="$<TARGET_FILE:${other}>")
    add_dependencies(${target} ${other})
  else()
    target_compile_definitions(${target} PRIVATE ${macro}="")
  endif()
endfunction()

# The Windows release build's programs, which the Windows tests read and run
# beside the test build's. Empty on other systems, whose tests do not.
if(WIN32)
  set(TESSEL_RELEASE_PROGRAM_DIR ${CMAKE_SOURCE_DIR}/build/windows-release/cmd
      CACHE PATH "The cmd folder of the Windows release build, whose programs' resources are checked")
else()
  set(TESSEL_RELEASE_PROGRAM_DIR "")
endif()

# The end-to-end tests (tests/, tests/tpm/) record every run of the programs
# into this folder, which documents.check reads; TESSEL_DOCUMENT_RECORD holds
# the test properties that make them.
set(TESSEL_DOCUMENT_RUNS ${CMAKE_BINARY_DIR}/document-runs)
set(TESSEL_DOCUMENT_RECORD ENVIRONMENT_MODIFICATION TESSEL_TEST_DOCUMENT_RECORD=set:${TESSEL_DOCUMENT_RUNS})

# The Windows conformance package: the Windows test programs, the helpers
# they start and the data they read, laid out as the build tree is (so that
# harness::HostPath finds each at its build path's place), with the plan of
# its tests (tests.json) and the runner at the root; zipped at
# TESSEL_PACKAGE_ZIP by the target tessel_conformance_package.
set(TESSEL_PACKAGE_STAGE ${CMAKE_BINARY_DIR}/conformance-package)
set(TESSEL_PACKAGE_ZIP ${CMAKE_BINARY_DIR}/tessel-conformance.zip)

# A JSON string of <text> in <var>.
function(tessel_json_string text var)
  string(REPLACE "\\" "\\\\" text "${text}")
  string(REPLACE "\"" "\\\"" text "${text}")
  set(${var} "\"${text}\"" PARENT_SCOPE)
endfunction()

# Records the Windows test program <target> in the plan: its path in the
# package, its labels (without wine, which every one has there), and which of
# its tests need the TPM simulator, wait on the clock or run through the test
# TPM Base Services library.
function(tessel_plan_program target labels tpm_tests slow_tests tbs_tests tbs_only)
  file(RELATIVE_PATH path ${CMAKE_BINARY_DIR} ${CMAKE_CURRENT_BINARY_DIR}/${target}${CMAKE_EXECUTABLE_SUFFIX})
  list(REMOVE_ITEM labels wine)
  set(quoted)
  foreach(label IN LISTS labels)
    tessel_json_string("${label}" q)
    list(APPEND quoted "${q}")
  endforeach()
  string(JOIN "," labels_json ${quoted})
  tessel_json_string("${path}" path_json)
  set(entry "{\"path\":${path_json},\"labels\":[${labels_json}]")
  foreach(member tpm_tests slow_tests tbs_tests tbs_only)
    tessel_json_string("${${member}}" value)
    string(APPEND entry ",\"${member}\":${value}")
  endforeach()
  string(APPEND entry "}")
  set_property(GLOBAL APPEND PROPERTY TESSEL_PLAN_PATHS ${path})
  set_property(GLOBAL PROPERTY TESSEL_PLAN_ENTRY_${path} "${entry}")
  set_property(GLOBAL PROPERTY TESSEL_PLAN_TARGET_${path} ${target})
endfunction()

# Once every folder is read: tests.json (rewritten only when it changes, so
# that an unchanged plan leaves the package alone), the list of what goes
# into the package for the staging script (cmake/conformance_package.cmake),
# and the target that runs it. Helpers that a folder may not define yet go
# in when it does.
function(tessel_conformance_package)
  get_property(paths GLOBAL PROPERTY TESSEL_PLAN_PATHS)
  list(SORT paths)
  set(plan "{\"programs\":[")
  set(separator "\n")
  set(manifest "")
  set(targets)
  foreach(path IN LISTS paths)
    get_property(entry GLOBAL PROPERTY TESSEL_PLAN_ENTRY_${path})
    get_property(target GLOBAL PROPERTY TESSEL_PLAN_TARGET_${path})
    string(APPEND plan "${separator}${entry}")
    set(separator ",\n")
    list(APPEND targets ${target})
  endforeach()
  string(APPEND plan "\n]}\n")
  file(MAKE_DIRECTORY ${TESSEL_PACKAGE_STAGE})
  file(WRITE ${TESSEL_PACKAGE_STAGE}/tests.json.new "${plan}")
  file(COPY_FILE ${TESSEL_PACKAGE_STAGE}/tests.json.new ${TESSEL_PACKAGE_STAGE}/tests.json ONLY_IF_DIFFERENT)
  file(REMOVE ${TESSEL_PACKAGE_STAGE}/tests.json.new)
  string(APPEND manifest "keep\ttests.json\n")

  # Every program of the build, which the tests find by their build paths,
  # and the DLL they plant, but two that serve the build machine's test run
  # only: the Wine desktop holder, and the probe whose check runs on Linux.
  # The runner goes to the root instead.
  get_property(programs GLOBAL PROPERTY TESSEL_PROGRAMS)
  list(REMOVE_ITEM programs tessel-wine-desktop tessel-schema-probe tessel-conformance)
  list(APPEND targets ${programs})
  if(TARGET tessel_planted_dll)
    list(APPEND targets tessel_planted_dll)
  endif()
  foreach(target IN LISTS targets)
    string(APPEND manifest "mirror\t$<TARGET_FILE:${target}>\n")
  endforeach()
  # The runner, which finds the plan beside itself.
  if(TARGET tessel-conformance)
    list(APPEND targets tessel-conformance)
    string(APPEND manifest "program\ttessel-conformance.exe\t$<TARGET_FILE:tessel-conformance>\n")
  endif()
  # The data the tests read, from the folders HostPath knows; the suite's
  # licence travels with its files.
  set(suite ${TESSEL_SHARED_DIR}/testdata/jsontestsuite)
  string(APPEND manifest "tree\ttestdata/jsontestsuite/test_parsing\t${suite}/test_parsing\t*\n"
         "optional\ttestdata/jsontestsuite/LICENSE\t${suite}/LICENSE\n"
         "tree\tdemo\t${CMAKE_SOURCE_DIR}/demo\t*.json\n"
         "file\tREADME.md\t${CMAKE_SOURCE_DIR}/conformance/package/README.md\n")
  # The release build's programs when it has been built from the same tree
  # as this one (their tests compare the versions); its build is not this
  # one's to start.
  get_property(shipped GLOBAL PROPERTY TESSEL_SHIPPED_PROGRAMS)
  get_filename_component(release_build ${TESSEL_RELEASE_PROGRAM_DIR} DIRECTORY)
  tessel_version(numbers own_version)
  foreach(program IN LISTS shipped)
    set(exe ${program}/${program}${CMAKE_EXECUTABLE_SUFFIX})
    string(APPEND manifest "release\trelease/${exe}\t${TESSEL_RELEASE_PROGRAM_DIR}/${exe}\t"
           "${release_build}/version/version_long.h\t${own_version}\n")
  endforeach()
  set(manifest_file ${CMAKE_BINARY_DIR}/conformance-package.files)
  file(GENERATE OUTPUT ${manifest_file} CONTENT "${manifest}")

  # It always runs: what it copies may come from outside this build (the
  # shared data, the release build), and copying only what changed, it
  # zips again only then.
  add_custom_target(tessel_conformance_package ALL
    COMMAND ${CMAKE_COMMAND} -DMANIFEST=${manifest_file} -DBUILD_DIR=${CMAKE_BINARY_DIR}
            -DSTAGE=${TESSEL_PACKAGE_STAGE} -DZIP=${TESSEL_PACKAGE_ZIP} -DSTRIP=${CMAKE_STRIP}
            -P ${CMAKE_SOURCE_DIR}/cmake/conformance_package.cmake
    BYPRODUCTS ${TESSEL_PACKAGE_ZIP}
    COMMENT "Conformance package ${TESSEL_PACKAGE_ZIP}"
    VERBATIM)
  add_dependencies(tessel_conformance_package ${targets})
endfunction()
if(WIN32 AND TESSEL_TESTS)
  cmake_language(DEFER DIRECTORY ${CMAKE_SOURCE_DIR} CALL tessel_conformance_package)
endif()
