# Run by CPack after it has written the packages. CPack puts ldconfig calls
# into the library package's postinst and postrm; the package's ldconfig
# trigger (packaging/runtime/triggers) does that work already, so the two
# scripts are taken out again, as Debian asks (lintian:
# maintscript-calls-ldconfig). Nothing else of the package changes.
foreach(deb IN LISTS CPACK_PACKAGE_FILES)
  if(NOT deb MATCHES "/libvexocuauthentication0_[^/]*\\.deb$")
    continue()
  endif()
  set(tree "${deb}.tree")
  file(REMOVE_RECURSE "${tree}")
  execute_process(COMMAND dpkg-deb -R "${deb}" "${tree}" COMMAND_ERROR_IS_FATAL ANY)
  file(REMOVE "${tree}/DEBIAN/postinst" "${tree}/DEBIAN/postrm")
  execute_process(COMMAND dpkg-deb --root-owner-group -b "${tree}" "${deb}"
                  OUTPUT_QUIET COMMAND_ERROR_IS_FATAL ANY)
  file(REMOVE_RECURSE "${tree}")
endforeach()
