# libpq linked into chat-postgres.cgi. Loading the shared libpq maps some
# twenty libraries (TLS, Kerberos, LDAP, SASL and theirs) at about 12
# million instructions, twenty times a whole SQLite page, and
# chat-postgres.cgi pays that at every request. Linked from Debian's
# archives instead: libpq.a (libpq-dev), libpgcommon_shlib.a and
# libpgport_shlib.a (postgresql-server-dev-NN; the variants built for
# libpq), libssl.a and libcrypto.a (libssl-dev). Debian ships no static
# GSSAPI or LDAP library, so the copy's references to them are renamed to
# chat_refused_* (src/board/libpq_refused_services.cpp, which refuse).
# glibc stays shared: libpq looks up users and host names through NSS,
# which a static glibc could only do by loading modules of the very glibc
# version it was built with.
#
# Sets CHAT_LIBPQ_LINKED and, when TRUE, the target chat_libpq_linked to link.
# Otherwise (an archive missing, CHAT_LINK_LIBPQ=OFF, a sanitized build or
# CHAT_STATIC_LINK=OFF) chat-postgres.cgi loads the shared libpq when first
# used, as chat.fcgi and chat-admin always do.

option(CHAT_LINK_LIBPQ "Link libpq into chat-postgres.cgi from its static archives when they are installed" ON)
set(CHAT_LIBPQ_LINKED FALSE)

# What Debian's libpq.a calls of GSSAPI and LDAP.
set(CHAT_LIBPQ_REFUSED_SYMBOLS
  GSS_C_NT_HOSTBASED_SERVICE gss_acquire_cred gss_delete_sec_context gss_display_status gss_import_name
  gss_init_sec_context gss_release_buffer gss_release_cred gss_release_name gss_unwrap gss_wrap
  gss_wrap_size_limit
  ldap_count_entries ldap_err2string ldap_first_entry ldap_get_values_len ldap_init ldap_msgfree ldap_result
  ldap_search_st ldap_set_option ldap_simple_bind ldap_unbind ldap_value_free_len)

if(CHAT_POSTGRESQL AND CHAT_LINK_LIBPQ AND CHAT_STATIC_LINK AND NOT CHAT_SANITIZE AND CMAKE_OBJCOPY)
  find_program(CHAT_PG_CONFIG pg_config)
  set(pg_archive_directory "")
  if(CHAT_PG_CONFIG)
    execute_process(COMMAND ${CHAT_PG_CONFIG} --pkglibdir OUTPUT_VARIABLE pg_archive_directory
                    OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
  endif()
  find_library(CHAT_LIBPQ_ARCHIVE NAMES libpq.a HINTS ${PostgreSQL_LIBRARY_DIRS})
  find_library(CHAT_PGCOMMON_ARCHIVE NAMES libpgcommon_shlib.a HINTS ${pg_archive_directory})
  find_library(CHAT_PGPORT_ARCHIVE NAMES libpgport_shlib.a HINTS ${pg_archive_directory})
  find_library(CHAT_SSL_ARCHIVE NAMES libssl.a)
  find_library(CHAT_CRYPTO_ARCHIVE NAMES libcrypto.a)
  if(CHAT_LIBPQ_ARCHIVE AND CHAT_PGCOMMON_ARCHIVE AND CHAT_PGPORT_ARCHIVE AND CHAT_SSL_ARCHIVE AND
     CHAT_CRYPTO_ARCHIVE)
    set(renamed_directory ${CMAKE_BINARY_DIR}/libpq_static)
    set(renamed ${renamed_directory}/libpq.a)
    set(rename ${CMAKE_OBJCOPY})
    foreach(symbol IN LISTS CHAT_LIBPQ_REFUSED_SYMBOLS)
      list(APPEND rename --redefine-sym ${symbol}=chat_refused_${symbol})
    endforeach()
    find_package(Threads REQUIRED)
    set(other_archives ${CHAT_PGCOMMON_ARCHIVE} ${CHAT_PGPORT_ARCHIVE} ${CHAT_SSL_ARCHIVE} ${CHAT_CRYPTO_ARCHIVE})
    # A copy made now, beside the build's, checks that everything links (a
    # libpq.a that calls a function not refused above does not); the build's
    # copy is made again only when libpq.a changes, so that configuring
    # relinks nothing.
    set(check_directory ${renamed_directory}/check)
    file(MAKE_DIRECTORY ${check_directory})
    execute_process(COMMAND ${rename} ${CHAT_LIBPQ_ARCHIVE} ${check_directory}/libpq.a
                    RESULT_VARIABLE rename_failed)
    file(WRITE ${check_directory}/check.c
         "#include <libpq-fe.h>\nint main(void) { return PQstatus(PQconnectStart(\"\")) == CONNECTION_OK; }\n")
    unset(CHAT_LIBPQ_LINKS CACHE)
    if(NOT rename_failed)
      try_compile(CHAT_LIBPQ_LINKS ${check_directory}/build
        SOURCES ${check_directory}/check.c ${PROJECT_SOURCE_DIR}/src/board/libpq_refused_services.cpp
        CMAKE_FLAGS "-DINCLUDE_DIRECTORIES=${PostgreSQL_INCLUDE_DIRS}"
        LINK_LIBRARIES ${check_directory}/libpq.a ${other_archives} Threads::Threads ${CMAKE_DL_LIBS}
        OUTPUT_VARIABLE link_output)
    endif()
    set(archives ${renamed} ${other_archives})
    if(CHAT_LIBPQ_LINKS)
      add_custom_command(
        OUTPUT ${renamed}
        COMMAND ${rename} ${CHAT_LIBPQ_ARCHIVE} ${renamed}
        DEPENDS ${CHAT_LIBPQ_ARCHIVE}
        COMMENT "Copying libpq.a with GSSAPI and LDAP refused")
      add_custom_target(chat_libpq_archive DEPENDS ${renamed})
      add_library(chat_libpq_refused STATIC ${PROJECT_SOURCE_DIR}/src/board/libpq_refused_services.cpp)
      add_library(chat_libpq_linked INTERFACE)
      target_link_libraries(chat_libpq_linked INTERFACE ${archives} chat_libpq_refused Threads::Threads
                                                        ${CMAKE_DL_LIBS})
      set(CHAT_LIBPQ_LINKED TRUE)
      message(STATUS "chat-postgres.cgi links libpq from ${CHAT_LIBPQ_ARCHIVE}, without GSSAPI and LDAP")
    else()
      message(STATUS "libpq's archives do not link here: chat-postgres.cgi loads the shared libpq\n${link_output}")
    endif()
  else()
    message(STATUS "No static libpq, libpgcommon_shlib, libpgport_shlib, libssl or libcrypto "
                   "(libpq-dev, postgresql-server-dev-NN, libssl-dev): chat-postgres.cgi loads the shared libpq")
  endif()
endif()
