# version info, interface registry, logger, folders
target_sources(veltrane_base PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/Format.cpp
  ${CMAKE_CURRENT_LIST_DIR}/BaseInterfaces.cpp
  ${CMAKE_CURRENT_LIST_DIR}/BaseLogger.cpp
  ${CMAKE_CURRENT_LIST_DIR}/DebugLog.cpp
  ${CMAKE_CURRENT_LIST_DIR}/BaseFoldersWin.cpp
  ${CMAKE_CURRENT_LIST_DIR}/VerInf.cpp
  ${CMAKE_CURRENT_LIST_DIR}/BaseServices.cpp)

if(WIN32)
  target_sources(veltrane_base PRIVATE
    ${CMAKE_CURRENT_LIST_DIR}/BaseFoldersWin_win.cpp
    ${CMAKE_CURRENT_LIST_DIR}/DebugLog_win.cpp
    ${CMAKE_CURRENT_LIST_DIR}/VerInf_win.cpp)
  target_link_libraries(veltrane_base PUBLIC version shell32)
else()
  # No version resources here: the module's own block comes as data from the bridge's target
  # (veltrane_version_block), which makes it from the DLL's resource script.
  target_sources(veltrane_base PRIVATE
    ${CMAKE_CURRENT_LIST_DIR}/BaseFoldersWin_posix.cpp
    ${CMAKE_CURRENT_LIST_DIR}/DebugLog_posix.cpp
    ${CMAKE_CURRENT_LIST_DIR}/VerInf_posix.cpp)
  target_link_libraries(veltrane_base PUBLIC ${CMAKE_DL_LIBS})
endif()
