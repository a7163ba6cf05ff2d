# The editors of business settings shown in the MOD popup.
target_sources(minibarhelper_lib PRIVATE
    ${CMAKE_CURRENT_LIST_DIR}/remotemodeditor.cpp ${CMAKE_CURRENT_LIST_DIR}/remotemodeditor.h
    ${CMAKE_CURRENT_LIST_DIR}/remotemodeditorhost.cpp ${CMAKE_CURRENT_LIST_DIR}/remotemodeditorhost.h
    ${CMAKE_CURRENT_LIST_DIR}/remoteeditorfactory.cpp
    ${CMAKE_CURRENT_LIST_DIR}/remotedigitalpanel.cpp ${CMAKE_CURRENT_LIST_DIR}/remotedigitalpanel.h
    ${CMAKE_CURRENT_LIST_DIR}/remotemultitonepanel.cpp ${CMAKE_CURRENT_LIST_DIR}/remotemultitonepanel.h
    ${CMAKE_CURRENT_LIST_DIR}/remotebrisalpanel.cpp ${CMAKE_CURRENT_LIST_DIR}/remotebrisalpanel.h
    ${CMAKE_CURRENT_LIST_DIR}/remoteformeditor.cpp ${CMAKE_CURRENT_LIST_DIR}/remoteformeditor.h
    ${CMAKE_CURRENT_LIST_DIR}/remoteforms.cpp ${CMAKE_CURRENT_LIST_DIR}/remoteforms.h
    ${CMAKE_CURRENT_LIST_DIR}/resources/remoteeditors.qrc)
