# The stored window layout and what decorates it, part of the window library.
target_sources(th5061e_window PRIVATE
    ${CMAKE_CURRENT_LIST_DIR}/frmmain.ui
    ${CMAKE_CURRENT_LIST_DIR}/formdecor.h
    ${CMAKE_CURRENT_LIST_DIR}/formdecor.cpp
    ${CMAKE_CURRENT_LIST_DIR}/lamppictures.h
    ${CMAKE_CURRENT_LIST_DIR}/lamppictures.cpp
    ${CMAKE_CURRENT_LIST_DIR}/slantline.h
    ${CMAKE_CURRENT_LIST_DIR}/slantline.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tightwrappedtext.h
    ${CMAKE_CURRENT_LIST_DIR}/tightwrappedtext.cpp
    ${CMAKE_CURRENT_LIST_DIR}/cachedpanelstyle.h
    ${CMAKE_CURRENT_LIST_DIR}/cachedpanelstyle.cpp
    ${CMAKE_CURRENT_LIST_DIR}/framepacing.h
    ${CMAKE_CURRENT_LIST_DIR}/framepacing.cpp
    ${CMAKE_CURRENT_LIST_DIR}/repaintpacer.h
    ${CMAKE_CURRENT_LIST_DIR}/repaintpacer.cpp
)

# ui_frmmain.h is generated into the window library's autogen folder; tests
# that build the form themselves include it from there.
get_property(_th_multi_config GLOBAL PROPERTY GENERATOR_IS_MULTI_CONFIG)
if(_th_multi_config)
    set(_th_uic_include include_$<CONFIG>)
else()
    set(_th_uic_include include)
endif()
target_include_directories(th5061e_window PUBLIC
    $<BUILD_INTERFACE:$<TARGET_PROPERTY:th5061e_window,BINARY_DIR>/th5061e_window_autogen/${_th_uic_include}>)
unset(_th_multi_config)
unset(_th_uic_include)
