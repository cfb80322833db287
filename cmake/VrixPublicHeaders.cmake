# The headers a program that uses the SDK includes: the typed client and what
# its declarations need, the low-level VRIX client, the credentials, and the
# small helpers a user calls. Everything else of the SDK lives in vrix/ and is
# never installed. scripts/package_test.sh keeps its own copy of this list and
# fails when the install holds any other header.
set(VRIX_PUBLIC_HEADERS
  VRIX.h
  atomic_file.h
  client.h
  client_options.h
  credentials.h
  path_hash.h
  printable.h
  profile_file.h
  retry_options.h
  status.h
  transfer_status.h
  walk.h
)
# A header of the list that is not written yet is left out rather than
# failing the configure.
set(_vrix_present_headers)
foreach(header IN LISTS VRIX_PUBLIC_HEADERS)
  if(EXISTS ${PROJECT_SOURCE_DIR}/include/vrixsdk/${header})
    list(APPEND _vrix_present_headers ${header})
  endif()
endforeach()
set(VRIX_PUBLIC_HEADERS ${_vrix_present_headers})
