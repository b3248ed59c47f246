# Static linking of chat.cgi. A CGI program starts a process per request, and
# with shared libraries every start pays for the dynamic loader: mapping
# libstdc++, libsqlite3, libm and libc, and relocating against them. Linked
# statically, the program starts in a fraction of that time.
#
# CHAT_SQLITE_LIBRARY: what the SQLite store links for SQLite. With CHAT_STATIC_LINK,
# a copy of libsqlite3.a whose references to dlopen, dlsym, dlclose and
# dlerror are renamed to chat_sqlite_dl* (src/platform/no_dynamic_loading.cpp,
# which refuse): SQLite uses them only to load extensions, which the board
# never does, and glibc's static dlopen would make a fully static link warn.
# Otherwise, and when no archive is found, the shared library.

set(CHAT_SQLITE_LIBRARY SQLite::SQLite3)
set(CHAT_SQLITE_IS_ARCHIVE FALSE)
if(CHAT_STATIC_LINK AND NOT CHAT_SANITIZE)
  find_library(CHAT_SQLITE3_ARCHIVE NAMES libsqlite3.a)
  if(CHAT_SQLITE3_ARCHIVE AND CMAKE_OBJCOPY)
    set(renamed ${CMAKE_BINARY_DIR}/sqlite3_static/libsqlite3.a)
    add_custom_command(
      OUTPUT ${renamed}
      COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/sqlite3_static
      COMMAND ${CMAKE_OBJCOPY} --redefine-sym dlopen=chat_sqlite_dlopen --redefine-sym dlsym=chat_sqlite_dlsym
              --redefine-sym dlclose=chat_sqlite_dlclose --redefine-sym dlerror=chat_sqlite_dlerror
              ${CHAT_SQLITE3_ARCHIVE} ${renamed}
      DEPENDS ${CHAT_SQLITE3_ARCHIVE}
      COMMENT "Copying libsqlite3.a without dynamic loading")
    add_custom_target(chat_sqlite3_archive DEPENDS ${renamed})
    # Linked after the archive, which refers to it.
    add_library(chat_no_dynamic_loading STATIC ${PROJECT_SOURCE_DIR}/src/platform/no_dynamic_loading.cpp)
    find_package(Threads REQUIRED)
    add_library(chat_sqlite3 STATIC IMPORTED)
    set_target_properties(chat_sqlite3 PROPERTIES
      IMPORTED_LOCATION ${renamed}
      INTERFACE_INCLUDE_DIRECTORIES "${SQLite3_INCLUDE_DIRS}"
      INTERFACE_LINK_LIBRARIES "chat_no_dynamic_loading;m;Threads::Threads")
    set(CHAT_SQLITE_LIBRARY chat_sqlite3)
    set(CHAT_SQLITE_IS_ARCHIVE TRUE)
  else()
    message(STATUS "No libsqlite3.a or objcopy: chat.cgi links SQLite as a shared library")
  endif()
endif()

# Links `library` (the SQLite store) with CHAT_SQLITE_LIBRARY; call once
# `library` exists.
function(chat_use_sqlite_library library)
  target_link_libraries(${library} PUBLIC ${CHAT_SQLITE_LIBRARY})
  if(CHAT_SQLITE_IS_ARCHIVE)
    add_dependencies(${library} chat_sqlite3_archive)
  endif()
endfunction()

# Links `target` fully statically when `fully` is true (a program without
# libpq, while SQLite has a static archive here), else links libstdc++,
# libgcc and SQLite statically, glibc as shared libraries, and the program
# position-dependent (fewer relocations for the loader): libpq needs glibc's
# dynamic loader (src/store/postgres/libpq_library.cpp).
function(chat_link_statically target fully)
  if(NOT CHAT_STATIC_LINK OR CHAT_SANITIZE)
    return()
  endif()
  if(fully)
    target_link_options(${target} PRIVATE -static -Wl,--eh-frame-hdr)
    # gcc starts a static program with crtbeginT.o, which registers the
    # program's unwind entries at start-up; the first exception (every error
    # page) then sorts all of them, some 14 million instructions. The
    # crtbegin.o of ordinary executables registers nothing, and the unwinder
    # bisects the table that --eh-frame-hdr adds instead. -B makes gcc take
    # it in crtbeginT.o's place.
    if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
      execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=crtbegin.o
                      OUTPUT_VARIABLE crtbegin OUTPUT_STRIP_TRAILING_WHITESPACE)
      if(IS_ABSOLUTE "${crtbegin}" AND EXISTS "${crtbegin}")
        file(MAKE_DIRECTORY ${CMAKE_BINARY_DIR}/static_start)
        file(COPY_FILE "${crtbegin}" ${CMAKE_BINARY_DIR}/static_start/crtbeginT.o)
        target_link_options(${target} PRIVATE -B${CMAKE_BINARY_DIR}/static_start/)
      endif()
    endif()
  else()
    message(STATUS "${target}: libstdc++, libgcc and SQLite linked statically, glibc shared")
    target_link_options(${target} PRIVATE -static-libstdc++ -static-libgcc -no-pie)
  endif()
endfunction()
