# How a library of src/ is made, and what the floors test reads of them.

# The warnings every file of the tree is built with; errors when
# warnings_are_errors is set (the top-level CMakeLists.txt decides).
set(NORVIK_WARNINGS -Wall -Wextra -Wpedantic -Wshadow -Wconversion)
if(warnings_are_errors)
  list(APPEND NORVIK_WARNINGS -Werror)
endif()

function(norvik_warnings target)
  target_compile_options(${target} PRIVATE ${NORVIK_WARNINGS})
endfunction()

# norvik_library(NAME FLOOR ground|shared|above [INTERFACE|MODULE]
#                [FOLDERS folder... | SOURCES file...] [REUSES library...]
#                [PUBLIC dep...] [PRIVATE dep...])
#
# A library of its FLOOR (it links none of a floor above it, and above, none
# beside it) and of the folder it is made in: the *.cpp and *.h of FOLDERS (paths
# below it; "." when neither FOLDERS nor SOURCES is given), a program's
# main.cpp left out, or the files SOURCES names (an interface's may be none).
# Every library includes from src/ ("protocol/frame.h"), and is built with the
# tree's warnings. Link PRIVATE what only .cpp files include; PUBLIC what a
# header needs (tests/CMakeLists.txt's floors test holds both to that).
# REUSES names the libraries whose files (in SOURCES) or objects
# ($<TARGET_OBJECTS:...>) this one carries too: those files are judged as
# their own library's, and this one's own files may include what those may,
# as if it linked them PUBLIC. A MODULE is loaded, never linked: PRIVATE only.
function(norvik_library name)
  cmake_parse_arguments(PARSE_ARGV 1 arg "INTERFACE;MODULE" "FLOOR" "FOLDERS;SOURCES;REUSES;PUBLIC;PRIVATE")
  if(arg_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "norvik_library(${name}): unknown arguments ${arg_UNPARSED_ARGUMENTS}")
  endif()
  if(NOT arg_FLOOR MATCHES "^(ground|shared|above)$")
    message(FATAL_ERROR "norvik_library(${name}): FLOOR is ground, shared or above, not '${arg_FLOOR}'")
  endif()
  set(listed FALSE)
  if("SOURCES" IN_LIST ARGN)
    set(listed TRUE)
  endif()
  if(listed AND arg_FOLDERS)
    message(FATAL_ERROR "norvik_library(${name}): FOLDERS or SOURCES, not both")
  endif()
  if(NOT listed AND NOT arg_FOLDERS)
    set(arg_FOLDERS .)
  endif()
  set(sources "")
  if(listed)
    foreach(s IN LISTS arg_SOURCES)
      if(NOT s MATCHES "^\\$<")
        get_filename_component(s "${s}" ABSOLUTE BASE_DIR "${CMAKE_CURRENT_SOURCE_DIR}")
      endif()
      list(APPEND sources "${s}")
    endforeach()
  else()
    set(patterns "")
    foreach(folder IN LISTS arg_FOLDERS)
      list(APPEND patterns ${CMAKE_CURRENT_SOURCE_DIR}/${folder}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/${folder}/*.h)
    endforeach()
    file(GLOB sources CONFIGURE_DEPENDS ${patterns})
    list(FILTER sources EXCLUDE REGEX "^${CMAKE_CURRENT_SOURCE_DIR}/(\\./)?main\\.cpp$")
  endif()
  if(NOT sources AND NOT arg_INTERFACE)
    message(FATAL_ERROR "norvik_library(${name}): no sources in ${arg_FOLDERS}${arg_SOURCES}")
  endif()
  foreach(r IN LISTS arg_REUSES)
    if(NOT TARGET ${r})
      message(FATAL_ERROR "norvik_library(${name}): REUSES ${r}, which is not made before it")
    endif()
  endforeach()

  if(arg_INTERFACE)
    if(arg_PRIVATE OR arg_MODULE)
      message(FATAL_ERROR "norvik_library(${name}): an interface library has no PRIVATE links and is no MODULE")
    endif()
    add_library(${name} INTERFACE ${sources})
    target_include_directories(${name} INTERFACE ${PROJECT_SOURCE_DIR}/src)
    target_link_libraries(${name} INTERFACE ${arg_PUBLIC})
  elseif(arg_MODULE)
    if(arg_PUBLIC)
      message(FATAL_ERROR "norvik_library(${name}): a module has no users, so no PUBLIC links")
    endif()
    add_library(${name} MODULE ${sources})
    target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/src)
    target_link_libraries(${name} PRIVATE ${arg_PRIVATE})
    norvik_warnings(${name})
  else()
    add_library(${name} STATIC ${sources})
    target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
    target_link_libraries(${name} PUBLIC ${arg_PUBLIC} PRIVATE ${arg_PRIVATE})
    norvik_warnings(${name})
  endif()
  set_target_properties(${name} PROPERTIES NORVIK_LIBRARY ON NORVIK_FLOOR ${arg_FLOOR} NORVIK_REUSES "${arg_REUSES}")
endfunction()

# The targets made in folder and the folders below it.
function(_norvik_targets_under folder out)
  get_property(targets DIRECTORY ${folder} PROPERTY BUILDSYSTEM_TARGETS)
  get_property(subfolders DIRECTORY ${folder} PROPERTY SUBDIRECTORIES)
  foreach(sub IN LISTS subfolders)
    _norvik_targets_under(${sub} more)
    list(APPEND targets ${more})
  endforeach()
  set(${out} ${targets} PARENT_SCOPE)
endfunction()

# norvik_floors_manifest(FILE): for every target of src/, its sources, what it
# may include (itself, what it links, and what those link PUBLIC), and what
# its headers may include (itself and its PUBLIC links, transitively); the
# libraries not made with norvik_library; each library's floor, direct links
# and the libraries it reuses; the clang-tidy configuration. Written at
# configure time, once every target of src/ exists; tools/check-floors.cmake
# reads it.
function(norvik_floors_manifest file)
  _norvik_targets_under(${PROJECT_SOURCE_DIR}/src all)
  set(ours "")
  foreach(t IN LISTS all)
    get_target_property(type ${t} TYPE)
    if(NOT type STREQUAL "UTILITY")
      list(APPEND ours ${t})
    endif()
  endforeach()

  set(text "set(NORVIK_TARGETS ${ours})\nset(NORVIK_SOURCE_ROOT \"${PROJECT_SOURCE_DIR}/src\")\n")
  set(unmade "")
  foreach(t IN LISTS ours)
    get_target_property(type ${t} TYPE)
    # Each target's own links, and those its users get (PUBLIC, INTERFACE).
    get_target_property(direct ${t} LINK_LIBRARIES)
    get_target_property(interface ${t} INTERFACE_LINK_LIBRARIES)
    foreach(kind direct interface)
      set(kept "")
      foreach(dep IN LISTS ${kind})
        if(dep IN_LIST ours)
          list(APPEND kept ${dep})
        endif()
      endforeach()
      set(${kind}_${t} ${kept})
    endforeach()
    get_target_property(sources ${t} SOURCES)
    get_target_property(dir ${t} SOURCE_DIR)
    set(absolute_${t} "")
    foreach(s IN LISTS sources)
      get_filename_component(s "${s}" ABSOLUTE BASE_DIR "${dir}")
      if(s MATCHES "^${PROJECT_SOURCE_DIR}/src/")
        list(APPEND absolute_${t} ${s})
      endif()
    endforeach()
    get_target_property(reuses_${t} ${t} NORVIK_REUSES)
    if(NOT reuses_${t})
      set(reuses_${t} "")
    endif()
  endforeach()

  foreach(t IN LISTS ours)
    get_target_property(type ${t} TYPE)
    # Its own files: a reused library's are judged as that library's. What
    # it carries comes with it, as a PUBLIC link would.
    set(absolute ${absolute_${t}})
    foreach(r IN LISTS reuses_${t})
      if(absolute_${r})
        list(REMOVE_ITEM absolute ${absolute_${r}})
      endif()
    endforeach()
    list(APPEND interface_${t} ${reuses_${t}})
    get_target_property(floor ${t} NORVIK_FLOOR)
    string(APPEND text "set(NORVIK_SOURCES_${t} \"${absolute}\")\nset(NORVIK_DIRECT_${t} \"${direct_${t}}\")\n"
           "set(NORVIK_REUSES_${t} \"${reuses_${t}}\")\n")
    if(floor)
      string(APPEND text "set(NORVIK_FLOOR_${t} ${floor})\n")
    endif()
    # A library of files of src/ (not one Qt makes, as of resources).
    get_target_property(made ${t} NORVIK_LIBRARY)
    if(type MATCHES "^(STATIC|SHARED|MODULE|OBJECT|INTERFACE)_LIBRARY$" AND absolute AND NOT made)
      list(APPEND unmade ${t})
    endif()
  endforeach()

  foreach(t IN LISTS ours)
    # What its headers may include: itself and its PUBLIC closure.
    set(public ${t})
    set(queue ${interface_${t}})
    while(queue)
      list(POP_FRONT queue dep)
      if(NOT dep IN_LIST public)
        list(APPEND public ${dep})
        list(APPEND queue ${interface_${dep}})
      endif()
    endwhile()
    # What its files may include: that, and each link with its PUBLIC closure.
    set(linked ${public})
    set(queue ${direct_${t}})
    while(queue)
      list(POP_FRONT queue dep)
      if(NOT dep IN_LIST linked)
        list(APPEND linked ${dep})
        list(APPEND queue ${interface_${dep}})
      endif()
    endwhile()
    string(APPEND text "set(NORVIK_PUBLIC_${t} \"${public}\")\nset(NORVIK_LINKED_${t} \"${linked}\")\n")
  endforeach()
  string(APPEND text "set(NORVIK_UNMADE \"${unmade}\")\n")
  if(EXISTS ${PROJECT_SOURCE_DIR}/.clang-tidy)
    string(APPEND text "set(NORVIK_TIDY_CONFIG \"${PROJECT_SOURCE_DIR}/.clang-tidy\")\n")
  endif()
  file(WRITE ${file} "${text}")
endfunction()
