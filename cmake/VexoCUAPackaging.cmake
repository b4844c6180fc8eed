# What the Debian packages carry besides the programs and libraries: man pages
# and bash completion generated from the programs' own --help (so they cannot
# drift from the command definitions), the service's systemd unit, its system
# user, its sample configuration (a conffile) and the documentation.
find_package(Python3 COMPONENTS Interpreter)
find_program(VEXOCUA_SCDOC scdoc)

set(VEXOCUA_CLI_DOCS_DIR ${PROJECT_BINARY_DIR}/cli-docs)
set(VEXOCUA_CLI_DOCS_GEN ${PROJECT_SOURCE_DIR}/packaging/gen-cli-docs.py)
file(MAKE_DIRECTORY ${VEXOCUA_CLI_DOCS_DIR})

# One program's completion and man page: PROGRAM TARGET SECTION COMPONENT.
function(vexocua_cli_docs name target section component)
  if(NOT TARGET ${target} OR NOT Python3_Interpreter_FOUND OR NOT VEXOCUA_SCDOC)
    message(STATUS "No man page and completion for ${name} (needs python3 and scdoc)")
    return()
  endif()
  set(template ${PROJECT_SOURCE_DIR}/docs/man/${name}.${section}.scd.in)
  set(completion ${VEXOCUA_CLI_DOCS_DIR}/${name})
  set(page ${VEXOCUA_CLI_DOCS_DIR}/${name}.${section}.gz)
  add_custom_command(
    OUTPUT ${completion} ${page}
    COMMAND ${Python3_EXECUTABLE} ${VEXOCUA_CLI_DOCS_GEN} $<TARGET_FILE:${target}> ${name}
            --completion ${completion} --man-source ${template}
            --man-out ${VEXOCUA_CLI_DOCS_DIR}/${name}.${section}.scd
    COMMAND sh -c "${VEXOCUA_SCDOC} < ${name}.${section}.scd | gzip -9n > ${name}.${section}.gz"
    WORKING_DIRECTORY ${VEXOCUA_CLI_DOCS_DIR}
    DEPENDS ${target} ${template} ${VEXOCUA_CLI_DOCS_GEN}
    COMMENT "Man page and bash completion of ${name}"
    VERBATIM)
  add_custom_target(${name}-cli-docs ALL DEPENDS ${completion} ${page})
  install(FILES ${completion} DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions
          COMPONENT ${component})
  install(FILES ${page} DESTINATION ${CMAKE_INSTALL_MANDIR}/man${section} COMPONENT ${component})
endfunction()

vexocua_cli_docs(vexocua vexocua 1 vexocua)
vexocua_cli_docs(vexo-authd vexo-authd 8 vexo-authd)

# The service as a system daemon.
if(TARGET vexo-authd)
  install(FILES packaging/vexo-authd.service DESTINATION lib/systemd/system COMPONENT vexo-authd)
  install(FILES packaging/vexo-authd.sysusers DESTINATION lib/sysusers.d
          RENAME vexo-authd.conf COMPONENT vexo-authd)
  # A package's configuration lives in /etc whatever the prefix.
  install(FILES packaging/vexo-authd.conf DESTINATION ${CMAKE_INSTALL_FULL_SYSCONFDIR}/vexo
          COMPONENT vexo-authd)
  install(FILES docs/service.md docs/protocol.md docs/sso.md
          DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/vexo-authd COMPONENT vexo-authd)
  if(EXISTS ${PROJECT_SOURCE_DIR}/docs/operations.md)
    install(FILES docs/operations.md DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/vexo-authd
            COMPONENT vexo-authd)
  endif()
endif()
install(FILES docs/vexocua.md docs/client.md
        DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/vexocua COMPONENT vexocua)
# Every document the headers cite goes with them.
install(FILES README.md docs/shared-session-state.md docs/client.md docs/api-conventions.md
              docs/error-codes.md
        DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/libvexocuauthentication-dev COMPONENT dev)
# Debian wants each package's changelog, compressed, in its doc directory.
set(VEXOCUA_CHANGELOG_GZ ${PROJECT_BINARY_DIR}/changelog.gz)
add_custom_command(OUTPUT ${VEXOCUA_CHANGELOG_GZ}
  COMMAND sh -c "gzip -9n < ${PROJECT_SOURCE_DIR}/packaging/changelog > ${VEXOCUA_CHANGELOG_GZ}"
  DEPENDS ${PROJECT_SOURCE_DIR}/packaging/changelog VERBATIM)
add_custom_target(vexocua-changelog ALL DEPENDS ${VEXOCUA_CHANGELOG_GZ})
foreach(pkg libvexocuauthentication0 libvexocuauthentication-dev vexocua vexo-authd)
  set(component_of_libvexocuauthentication0 runtime)
  set(component_of_libvexocuauthentication-dev dev)
  set(component_of_vexocua vexocua)
  set(component_of_vexo-authd vexo-authd)
  install(FILES packaging/copyright ${VEXOCUA_CHANGELOG_GZ}
          DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/${pkg} COMPONENT ${component_of_${pkg}})
endforeach()

# CPack: one Debian package per component.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME vexocuauthentication)
set(CPACK_PACKAGE_VENDOR "VexoCUAuthentication developers")
set(CPACK_PACKAGE_CONTACT "VexoCUAuthentication developers <maintainers@users.noreply.c-seed-6cee822c.example>")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL runtime dev vexocua vexo-authd)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
# Stripped programs and libraries; their debugging symbols in -dbgsym packages.
set(CPACK_DEBIAN_DEBUGINFO_PACKAGE ON)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
# The shlibs file says ">= this version": a later library satisfies what was
# built against this one (what it exports is the list of the version
# script, to which a release only adds), so the dependents are not pinned
# to one exact version.
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS_POLICY ">=")
# Our own libraries, for the dependencies of the programs on them.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS
    ${PROJECT_BINARY_DIR}/platform ${PROJECT_BINARY_DIR}/outside
    ${PROJECT_BINARY_DIR}/VexoCUAuthentication)
set(CPACK_DEBIAN_PACKAGE_SECTION libs)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "https://vexo.example/vexocuauthentication")

set(CPACK_DEBIAN_RUNTIME_PACKAGE_NAME libvexocuauthentication0)
set(CPACK_DEBIAN_RUNTIME_PACKAGE_SECTION libs)
set(CPACK_DEBIAN_RUNTIME_PACKAGE_CONTROL_EXTRA ${PROJECT_SOURCE_DIR}/packaging/runtime/triggers)
set(CPACK_COMPONENT_RUNTIME_DESCRIPTION "Vexo user authentication library (runtime)
VexoCUAuthentication logs users of the Vexo desktop applications in against
the family's authentication service and shares the login between the
processes of a desktop session; it also administers users, workgroups,
password policy, single sign-on and service grants.")

set(CPACK_DEBIAN_DEV_PACKAGE_NAME libvexocuauthentication-dev)
set(CPACK_DEBIAN_DEV_PACKAGE_SECTION libdevel)
# The headers are this version's: -dev and the library come as one version.
set(CPACK_DEBIAN_DEV_PACKAGE_DEPENDS "libvexocuauthentication0 (= ${PROJECT_VERSION})")
set(CPACK_COMPONENT_DEV_DESCRIPTION "Vexo user authentication library (development files)
Headers, the CMake package (find_package(VexoCUAuthentication)) and the
pkg-config file of VexoCUAuthentication.")

set(CPACK_DEBIAN_VEXOCUA_PACKAGE_NAME vexocua)
set(CPACK_DEBIAN_VEXOCUA_PACKAGE_SECTION admin)
set(CPACK_DEBIAN_VEXOCUA_PACKAGE_DEPENDS "libvexocuauthentication0 (>= ${PROJECT_VERSION})")
set(CPACK_COMPONENT_VEXOCUA_DESCRIPTION "command-line tool for the Vexo authentication service
vexocua logs a user in, holds the login for a command or in the background,
and administers a group's users, workgroups, policy, single sign-on, grants
and login history.")

set(CPACK_DEBIAN_VEXO-AUTHD_PACKAGE_NAME vexo-authd)
set(CPACK_DEBIAN_VEXO-AUTHD_PACKAGE_SECTION net)
set(CPACK_DEBIAN_VEXO-AUTHD_PACKAGE_DEPENDS "adduser")
set(CPACK_DEBIAN_VEXO-AUTHD_PACKAGE_CONTROL_EXTRA
    ${PROJECT_SOURCE_DIR}/packaging/vexo-authd/conffiles
    ${PROJECT_SOURCE_DIR}/packaging/vexo-authd/postinst
    ${PROJECT_SOURCE_DIR}/packaging/vexo-authd/prerm
    ${PROJECT_SOURCE_DIR}/packaging/vexo-authd/postrm)
set(CPACK_DEBIAN_VEXO-AUTHD_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_COMPONENT_VEXO-AUTHD_DESCRIPTION "Vexo authentication service
vexo-authd answers the Vexo applications' logins (password, password change,
SAML single sign-on), keeps their sessions and serves the administration of
groups, users, workgroups, password policy, service grants and login
history, over HTTPS, with an embedded SQLite store.")
set(CPACK_POST_BUILD_SCRIPTS ${PROJECT_SOURCE_DIR}/packaging/cpack-post-build.cmake)
include(CPack)
