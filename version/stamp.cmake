# Writes the build's record of its source tree to OUTPUT as C++, rewriting the
# file only when its content changes so that an unchanged revision rebuilds
# nothing. Runs at every build:
#   cmake -DSOURCE_DIR=... -DOUTPUT=... -DGIT=... -DLONG_STAMP=...
#   -DDIRTY_STAMP=ON|OFF -P stamp.cmake
# A tree without its own .git (a source tarball, even one unpacked inside some
# other checkout) or a build without git records no settings.
cmake_minimum_required(VERSION 3.25)

function(git_output out)
  execute_process(COMMAND "${GIT}" -C "${SOURCE_DIR}" --no-optional-locks ${ARGN}
                  RESULT_VARIABLE rc OUTPUT_VARIABLE text ERROR_QUIET
                  OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(NOT rc EQUAL 0)
    set(text "NOTFOUND")
  endif()
  set(${out} "${text}" PARENT_SCOPE)
endfunction()

function(write_if_changed file content)
  set(old "")
  if(EXISTS "${file}")
    file(READ "${file}" old)
  endif()
  if(NOT old STREQUAL content)
    file(WRITE "${file}" "${content}")
  endif()
endfunction()

# A C++ string literal.
function(cxx_string out text)
  string(REPLACE "\\" "\\\\" text "${text}")
  string(REPLACE "\"" "\\\"" text "${text}")
  string(REPLACE "\n" "\\n" text "${text}")
  set(${out} "\"${text}\"" PARENT_SCOPE)
endfunction()

set(settings "")
if(GIT AND EXISTS "${SOURCE_DIR}/.git")
  # The commit time in UTC, so the date part does not depend on the builder's zone.
  set(ENV{TZ} "UTC")
  git_output(revision rev-parse --verify HEAD)
  git_output(time log -1 --no-show-signature --format=%cd
             --date=format-local:%Y-%m-%dT%H:%M:%SZ HEAD)
  # Untracked files count: a new source file is part of what gets built.
  git_output(changes status --porcelain)
  if(revision MATCHES "^[0-9a-f]+$" AND NOT time STREQUAL "NOTFOUND"
     AND NOT changes STREQUAL "NOTFOUND")
    if(changes STREQUAL "")
      set(modified "false")
    else()
      set(modified "true")
    endif()
    string(APPEND settings
      "    {\"vcs.revision\", \"${revision}\"},\n"
      "    {\"vcs.time\", \"${time}\"},\n"
      "    {\"vcs.modified\", \"${modified}\"},\n")
  endif()
endif()

cxx_string(long_stamp "${LONG_STAMP}")
if(DIRTY_STAMP)
  set(dirty_stamp "true")
else()
  set(dirty_stamp "false")
endif()

string(CONCAT content
  "// Generated at build time by version/stamp.cmake.\n"
  "#include \"version/embedded.h\"\n\n"
  "namespace version {\n")
if(settings STREQUAL "")
  set(settings_expr "{}")
else()
  string(APPEND content
    "\nnamespace {\n\n"
    "constexpr BuildSetting kSettings[] = {\n${settings}};\n\n"
    "}  // namespace\n")
  set(settings_expr "kSettings")
endif()
string(APPEND content
  "\nBuildRecord recordedBuild() { return {${settings_expr}, ${long_stamp}, ${dirty_stamp}}; }\n")
string(APPEND content "\n}  // namespace version\n")

write_if_changed("${OUTPUT}" "${content}")
