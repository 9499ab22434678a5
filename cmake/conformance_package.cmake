# Stages the Windows conformance package and zips it (the target
# tessel_conformance_package; cmake/tessel.cmake writes its list):
#   cmake -DMANIFEST=<list> -DBUILD_DIR=<build folder> -DSTAGE=<folder> -DZIP=<file> -DSTRIP=<strip>
#         -P conformance_package.cmake
# Each line of the list is one of, tab-separated:
#   mirror <file>                  a program of the build folder, at its place in it
#   program <name> <file>          a program of this build, as <name>
#   file <name> <file>             a file that must exist, as <name>
#   optional <name> <file>         the same when the file exists
#   release <name> <file> <a> <b>  the same when also the files <a> and <b> (the
#                                  builds' version texts) are alike
#   tree <folder> <dir> <pattern>  the files below <dir> matching <pattern>, when it exists
#   keep <name>                    a file the configure step wrote into the stage
# The test build's programs lose their debugging information on the way,
# which is most of their size and of no use to the Windows debuggers; their
# PE time stamps stay 0, as the linker wrote them. The release programs go in
# as built. Only what changed is copied, what the list no longer names is
# removed, and the zip is written again only after a change: an unchanged
# build costs a look at each file.
cmake_minimum_required(VERSION 3.25)
foreach(var MANIFEST BUILD_DIR STAGE ZIP STRIP)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "conformance_package.cmake: ${var} is not set")
  endif()
endforeach()

set(changed FALSE)
set(names)

# Puts <source> at <name> in the stage (<how>: copy or strip) unless the
# staged file is newer and, for a copy, of the same size. A staged file is
# always written after its source, so a source built or replaced since is
# newer than it (equal times count as newer).
function(stage how name source)
  set(target ${STAGE}/${name})
  if(EXISTS ${target} AND NOT ${source} IS_NEWER_THAN ${target})
    file(SIZE ${source} source_size)
    file(SIZE ${target} target_size)
    if(how STREQUAL "strip" OR source_size EQUAL target_size)
      set(names ${names} ${name} PARENT_SCOPE)
      return()
    endif()
  endif()
  get_filename_component(dir ${target} DIRECTORY)
  file(MAKE_DIRECTORY ${dir})
  if(how STREQUAL "strip")
    # strip stamps a PE image with the time it runs unless the source date
    # says otherwise.
    execute_process(COMMAND ${CMAKE_COMMAND} -E env SOURCE_DATE_EPOCH=0 ${STRIP} -g -o ${target}.new ${source}
                    RESULT_VARIABLE failed)
    if(failed)
      message(FATAL_ERROR "conformance package: ${STRIP} -g ${source} failed")
    endif()
    file(RENAME ${target}.new ${target})
  else()
    file(COPY_FILE ${source} ${target})
  endif()
  set(changed TRUE PARENT_SCOPE)
  set(names ${names} ${name} PARENT_SCOPE)
endfunction()

file(STRINGS ${MANIFEST} lines)
foreach(line IN LISTS lines)
  string(REPLACE "\t" ";" fields "${line}")
  list(GET fields 0 kind)
  if(kind STREQUAL "mirror")
    list(GET fields 1 source)
    file(RELATIVE_PATH name ${BUILD_DIR} ${source})
    if(name MATCHES "^[.][.]/")
      message(FATAL_ERROR "conformance package: ${source} is not in the build folder ${BUILD_DIR}")
    endif()
    stage(strip ${name} ${source})
  elseif(kind STREQUAL "program")
    list(GET fields 1 name)
    list(GET fields 2 source)
    stage(strip ${name} ${source})
  elseif(kind STREQUAL "file" OR kind STREQUAL "optional")
    list(GET fields 1 name)
    list(GET fields 2 source)
    if(EXISTS ${source})
      stage(copy ${name} ${source})
    elseif(kind STREQUAL "file")
      message(FATAL_ERROR "conformance package: ${source} is missing")
    endif()
  elseif(kind STREQUAL "release")
    list(GET fields 1 name)
    list(GET fields 2 source)
    list(GET fields 3 release_version)
    list(GET fields 4 own_version)
    if(EXISTS ${source})
      set(a "")
      if(EXISTS ${release_version})
        file(READ ${release_version} a)
      endif()
      file(READ ${own_version} b)
      if(a STREQUAL b)
        stage(copy ${name} ${source})
      elseif(NOT release_told)
        message(STATUS "conformance package: without the release programs, which were built from another "
                       "tree (${release_version})")
        set(release_told TRUE)
      endif()
    endif()
  elseif(kind STREQUAL "tree")
    list(GET fields 1 folder)
    list(GET fields 2 dir)
    list(GET fields 3 pattern)
    if(IS_DIRECTORY ${dir})
      file(GLOB_RECURSE found RELATIVE ${dir} ${dir}/${pattern})
      foreach(file IN LISTS found)
        stage(copy ${folder}/${file} ${dir}/${file})
      endforeach()
    endif()
  elseif(kind STREQUAL "keep")
    list(GET fields 1 name)
    if(NOT EXISTS ${STAGE}/${name})
      message(FATAL_ERROR "conformance package: ${STAGE}/${name} is missing; configure again")
    endif()
    if(${STAGE}/${name} IS_NEWER_THAN ${ZIP})
      set(changed TRUE)
    endif()
    list(APPEND names ${name})
  else()
    message(FATAL_ERROR "conformance package: unknown line in ${MANIFEST}: ${line}")
  endif()
endforeach()

# What an earlier list held and this one does not.
file(GLOB_RECURSE present RELATIVE ${STAGE} ${STAGE}/*)
foreach(file IN LISTS present)
  if(NOT file IN_LIST names)
    file(REMOVE ${STAGE}/${file})
    set(changed TRUE)
  endif()
endforeach()

if(changed OR NOT EXISTS ${ZIP})
  list(SORT names)
  list(REMOVE_DUPLICATES names)
  set(list_file ${ZIP}.names)
  string(REPLACE ";" "\n" text "${names}")
  file(WRITE ${list_file} "${text}\n")
  execute_process(COMMAND ${CMAKE_COMMAND} -E tar cf ${ZIP}.new --format=zip --files-from=${list_file}
                  WORKING_DIRECTORY ${STAGE} RESULT_VARIABLE failed)
  file(REMOVE ${list_file})
  if(failed)
    file(REMOVE ${ZIP}.new)
    message(FATAL_ERROR "conformance package: zipping ${STAGE} failed")
  endif()
  file(RENAME ${ZIP}.new ${ZIP})
  list(LENGTH names count)
  message(STATUS "conformance package: ${ZIP} (${count} files)")
endif()
