# find_package(quern): the targets quern::quern (shared) and quern::quern_static.
include(${CMAKE_CURRENT_LIST_DIR}/quern-targets.cmake)
