# Writes a man page from scdoc source: the prose of SOURCE, rendered by
# SCDOC into OUTPUT. With SECTION (tagrove-cli(1)), the line "@COMMANDS@" of
# SOURCE is first replaced by that file, the commands and options as
# tagrove-cli-describe writes them from the commands' descriptions.
#
#   cmake -DSOURCE=tagrove-cli.1.scd [-DSECTION=tagrove-cli-commands.scd]
#         -DSCDOC=scdoc -DOUTPUT=tagrove-cli.1 -P manpage.cmake
file(READ ${SOURCE} page)
if(DEFINED SECTION)
    file(READ ${SECTION} section)
    string(FIND "${page}" "\n@COMMANDS@\n" marker)
    if(marker EQUAL -1)
        message(FATAL_ERROR "${SOURCE} has no line @COMMANDS@ for the commands and options")
    endif()
    string(REPLACE "\n@COMMANDS@\n" "\n${section}" page "${page}")
endif()

get_filename_component(directory ${OUTPUT} DIRECTORY)
file(MAKE_DIRECTORY ${directory})
file(WRITE ${OUTPUT}.scd "${page}")
execute_process(COMMAND ${SCDOC} INPUT_FILE ${OUTPUT}.scd OUTPUT_FILE ${OUTPUT}
                RESULT_VARIABLE status ERROR_VARIABLE errors)
if(NOT status EQUAL 0)
    message(FATAL_ERROR "scdoc rejects ${OUTPUT}.scd: ${errors}")
endif()
