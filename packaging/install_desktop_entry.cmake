# Run by `cmake --install` (and CPack): writes the desktop entry with the installed
# program's full path, which only the install step knows (`--prefix`, CPack's /usr).
# MIROVANE_DESKTOP_TEMPLATE, MIROVANE_DESKTOP_STAGE (a folder), MIROVANE_BINDIR and
# MIROVANE_DATADIR come from the install rules.
set(program "${CMAKE_INSTALL_PREFIX}/${MIROVANE_BINDIR}/mirovane-helper")
string(REPLACE "%" "%%" DESKTOP_EXEC "${program}")
# A path with a reserved character is one quoted argument of the Exec key, in a string
# value where a backslash is written twice; a plain path stays plain, as tools that read
# the program's name from the entry expect.
if(program MATCHES "[] \t\n\"'\\><~|&;$*?#()`[]")
  foreach(special "\\" "\"" "`" "$")
    string(REPLACE "${special}" "\\${special}" DESKTOP_EXEC "${DESKTOP_EXEC}")
  endforeach()
  string(REPLACE "\\" "\\\\" DESKTOP_EXEC "\"${DESKTOP_EXEC}\"")
endif()
# Staged per destination: installs into other places (a package being made) may run at once.
string(MD5 destination "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}")
get_filename_component(entry_name "${MIROVANE_DESKTOP_TEMPLATE}" NAME_WLE)
set(staged "${MIROVANE_DESKTOP_STAGE}/${destination}/${entry_name}")
configure_file("${MIROVANE_DESKTOP_TEMPLATE}" "${staged}" @ONLY)
file(INSTALL DESTINATION "${CMAKE_INSTALL_PREFIX}/${MIROVANE_DATADIR}/applications" TYPE FILE FILES "${staged}")
