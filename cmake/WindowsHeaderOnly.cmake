# nlohmann/json is header-only and the same for every platform, but the
# cross build must not put the build machine's /usr/include on its include
# path: its headers are copied into the build tree and offered to
# find_package from there.
find_path(LAUNCHER_HOST_NLOHMANN nlohmann/json.hpp PATHS /usr/include NO_DEFAULT_PATH NO_CMAKE_FIND_ROOT_PATH REQUIRED)
set(_host ${CMAKE_BINARY_DIR}/host-headers)
file(COPY ${LAUNCHER_HOST_NLOHMANN}/nlohmann DESTINATION ${_host}/include)
file(WRITE ${_host}/nlohmann_json/nlohmann_jsonConfig.cmake "
if(NOT TARGET nlohmann_json::nlohmann_json)
  add_library(nlohmann_json::nlohmann_json INTERFACE IMPORTED)
  set_target_properties(nlohmann_json::nlohmann_json PROPERTIES INTERFACE_INCLUDE_DIRECTORIES ${_host}/include)
endif()
")
file(WRITE ${_host}/nlohmann_json/nlohmann_jsonConfigVersion.cmake "
set(PACKAGE_VERSION 3)
set(PACKAGE_VERSION_COMPATIBLE TRUE)
")
set(nlohmann_json_DIR ${_host}/nlohmann_json CACHE PATH "" FORCE)
