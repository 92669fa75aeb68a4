# Fails when a build, script, test or source file of the repository names a path outside it.
# Usage: cmake -DROOT=<repository> -P check_paths.cmake
#
# Two kinds of reference are caught:
# - a relative path whose parent steps climb above the repository, counted from the file's own
#   folder (and, for a path that starts bare, also from the repository root, where the scripts run);
# - an absolute path that is not in one of the system's own folders. In build files and scripts every
#   such path of two or more parts counts. In sources and tests, which hold made-up home folders as
#   data, a path counts when it lies beside the repository or its first two parts exist on this
#   machine. A one-part path (a file name joined to a folder, an awk pattern) counts when it exists.
# Documentation (*.md, docs/) and the test pictures are not read.
cmake_minimum_required(VERSION 3.22)

if(NOT ROOT OR NOT IS_DIRECTORY "${ROOT}")
  message(FATAL_ERROR "check_paths: ROOT must name the repository folder")
endif()
file(REAL_PATH "${ROOT}" root)
cmake_path(GET root PARENT_PATH beside)

set(system_folders usr bin sbin lib lib32 lib64 etc proc sys dev tmp var run)
# Variables that stand for the repository root; any other leading expression stands for the file's folder.
set(root_variables "\${CMAKE_SOURCE_DIR}" "\${PROJECT_SOURCE_DIR}" "\${zemplo_SOURCE_DIR}")

file(GLOB_RECURSE files LIST_DIRECTORIES false RELATIVE "${root}" "${root}/*")
set(problems "")

function(line_of content token out)
  string(FIND "${content}" "${token}" at)
  string(SUBSTRING "${content}" 0 ${at} before)
  string(REGEX MATCHALL "\n" breaks "${before}")
  list(LENGTH breaks n)
  math(EXPR n "${n} + 1")
  set(${out} ${n} PARENT_SCOPE)
endfunction()

# True when climbing along the segments of path from a folder depth levels below the root leaves it.
function(climbs_out path depth out)
  string(REPEAT "." 2 parent)  # spelled out, this file would name itself
  string(REPLACE "/" ";" segments "${path}")
  set(level ${depth})
  set(first TRUE)
  foreach(s IN LISTS segments)
    if(first)
      set(first FALSE)
      if(s MATCHES "[$(){}<>:]")
        continue()  # the leading expression is the base, already counted in depth
      endif()
    endif()
    if(s STREQUAL parent)
      math(EXPR level "${level} - 1")
      if(level LESS 0)
        set(${out} TRUE PARENT_SCOPE)
        return()
      endif()
    elseif(NOT s STREQUAL "." AND NOT s STREQUAL "")
      math(EXPR level "${level} + 1")
    endif()
  endforeach()
  set(${out} FALSE PARENT_SCOPE)
endfunction()

foreach(rel IN LISTS files)
  if(rel MATCHES "^(\\.git|build[^/]*|tests/data|docs)/" OR rel MATCHES "/(CMakeFiles|_CPack_Packages)/"
     OR rel MATCHES "\\.(md|png|jpg|bmp|gif|svg|ico|gz|deb)$" OR rel STREQUAL ".git")
    continue()
  endif()
  # Build trees of any name.
  if(rel MATCHES "^([^/]+)/" AND EXISTS "${root}/${CMAKE_MATCH_1}/CMakeCache.txt")
    continue()
  endif()
  file(READ "${root}/${rel}" content LIMIT 1000000)
  if(content MATCHES "\r" AND NOT content MATCHES "\n")  # not a text file we can read
    continue()
  endif()
  set(build_file FALSE)
  if(rel MATCHES "(^|/)CMakeLists\\.txt$" OR rel MATCHES "\\.(cmake|cmake\\.in|sh)$" OR rel MATCHES "^(\\.ci|scripts)/")
    set(build_file TRUE)
  endif()
  cmake_path(GET rel PARENT_PATH folder)
  set(depth 0)
  if(folder)
    string(REGEX MATCHALL "/" slashes "${folder}")
    list(LENGTH slashes depth)
    math(EXPR depth "${depth} + 1")
  endif()

  # Relative paths that step up.
  string(REGEX MATCHALL "[^] \t\r\n\"'`;,=*!&|\\\\[]*\\.\\.[^] \t\r\n\"'`;,=*!&|\\\\[]*" tokens "${content}")
  list(REMOVE_DUPLICATES tokens)
  foreach(t IN LISTS tokens)
    if(NOT "/${t}/" MATCHES "/\\.\\./")
      continue()  # "0..20", "a...", "x..y" are not paths
    endif()
    set(out FALSE)
    set(base_is_root FALSE)
    foreach(v IN LISTS root_variables)
      string(FIND "${t}" "${v}" at)
      if(at EQUAL 0)
        set(base_is_root TRUE)
      endif()
    endforeach()
    if(base_is_root)
      climbs_out("${t}" 0 out)
    elseif(t MATCHES "^[$(){}<>:)]")
      climbs_out("${t}" ${depth} out)
    else()
      climbs_out("${t}" ${depth} from_folder)
      climbs_out("${t}" 0 from_root)
      if(from_folder OR from_root)
        set(out TRUE)
      endif()
    endif()
    if(out)
      line_of("${content}" "${t}" line)
      list(APPEND problems "${rel}:${line}: ${t} leads out of the repository")
    endif()
  endforeach()

  # Absolute paths.
  # A quote opens a path only after a blank: in "$dir"/name the slash joins, it does not start.
  string(REGEX MATCHALL "(^[\"']?|[ \t\n=(,{<][\"']?)/[A-Za-z0-9_][^] \t\r\n\"'`;,=*!&|\\\\[(){}<>$]*" tokens "${content}")
  list(REMOVE_DUPLICATES tokens)
  foreach(t IN LISTS tokens)
    string(REGEX MATCH "/.*" path "${t}")
    string(REGEX MATCH "^/([^/]+)(/[^/]+)?" head "${path}")
    set(top "${CMAKE_MATCH_1}")
    set(bad FALSE)
    string(FIND "${path}/" "${beside}/" at_beside)
    string(FIND "${path}/" "${root}/" at_root)
    if(NOT beside STREQUAL "/" AND at_beside EQUAL 0 AND NOT at_root EQUAL 0)
      set(bad TRUE)  # beside the repository
    elseif(at_root EQUAL 0)
      set(bad TRUE)  # the repository's own place on this machine: not there in another clone
    elseif(top IN_LIST system_folders)
      set(bad FALSE)
    elseif(NOT path MATCHES "^/[^/]+/[^/]")
      if(EXISTS "${path}")
        set(bad TRUE)
      endif()
    elseif(build_file)
      set(bad TRUE)
    elseif(head AND EXISTS "${head}")
      set(bad TRUE)
    endif()
    if(bad)
      line_of("${content}" "${path}" line)
      list(APPEND problems "${rel}:${line}: ${path} is outside the repository")
    endif()
  endforeach()
endforeach()

if(problems)
  list(JOIN problems "\n" text)
  message(FATAL_ERROR "Paths outside the repository:\n${text}")
endif()
message(STATUS "check_paths: no file names a path outside ${root}")
