target_sources(th5061e_core PRIVATE
    ${CMAKE_CURRENT_LIST_DIR}/replydecoder.h
    ${CMAKE_CURRENT_LIST_DIR}/replydecoder.cpp
)
