target_sources(th5061e_window PRIVATE
    ${CMAKE_CURRENT_LIST_DIR}/commsetfile.h
    ${CMAKE_CURRENT_LIST_DIR}/commsetfile.cpp
)
