# Embeds the web client's built tree (web/dist) into a target as a generated source that
# defines zv::api::EmbeddedWebFiles(). A missing or empty tree embeds nothing, and the server
# then answers the client's pages with 503.
function(zv_embed_web target)
  set(dist ${PROJECT_SOURCE_DIR}/web/dist)
  set(out ${CMAKE_CURRENT_BINARY_DIR}/web_dist.cpp)
  # Globbed even while the folder is missing, so that a later client build is noticed.
  file(GLOB_RECURSE files CONFIGURE_DEPENDS LIST_DIRECTORIES false ${dist}/*)
  add_custom_command(
    OUTPUT ${out}
    COMMAND ${CMAKE_COMMAND} -DDIST=${dist} -DOUT=${out}
            -P ${PROJECT_SOURCE_DIR}/cmake/embed_web_gen.cmake
    DEPENDS ${files} ${PROJECT_SOURCE_DIR}/cmake/embed_web_gen.cmake
    COMMENT "Embedding the web client"
    VERBATIM)
  target_sources(${target} PRIVATE ${out})
endfunction()
