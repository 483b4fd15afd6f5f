# kolvex_sign(TARGET IDENTIFIER): after every link of TARGET, write its signature section with
# IDENTIFIER and the Team ID of the cache variable KOLVEX_TEAM_ID. Must be called in the
# directory that defines TARGET.
function(kolvex_sign target identifier)
  add_dependencies(${target} codesign)
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND $<TARGET_FILE:codesign> --sign --identifier ${identifier} --team "${KOLVEX_TEAM_ID}"
            --objcopy ${CMAKE_OBJCOPY} $<TARGET_FILE:${target}>
    COMMENT "Signing ${target} as ${identifier}"
    VERBATIM)
endfunction()

# kolvex_embed_info_plist(TARGET PLIST): carry PLIST in TARGET's image as the section
# "__info_plist", replaced after every link; a change of PLIST relinks TARGET.
function(kolvex_embed_info_plist target plist)
  set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS ${plist})
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND ${CMAKE_OBJCOPY} --remove-section __info_plist --add-section __info_plist=${plist}
            --set-section-flags __info_plist=readonly,contents $<TARGET_FILE:${target}>
    VERBATIM)
endfunction()
