# The FTP reply of the downloads runs on libcurl; only its sources see curl.
find_package(PkgConfig REQUIRED)
pkg_check_modules(CURL REQUIRED IMPORTED_TARGET libcurl)
target_link_libraries(orvokit PRIVATE PkgConfig::CURL)
