# Writes the man page tagrove-cli(1): the prose of SOURCE (scdoc), its line
# "@COMMANDS@" replaced by SECTION, the commands and options as
# tagrove-cli-describe writes them from the commands' descriptions, rendered
# by SCDOC into OUTPUT.
#
#   cmake -DSOURCE=tagrove-cli.1.scd -DSECTION=tagrove-cli-commands.scd
#         -DSCDOC=scdoc -DOUTPUT=tagrove-cli.1 -P manpage.cmake
file(READ ${SOURCE} page)
file(READ ${SECTION} section)
string(FIND "${page}" "\n@COMMANDS@\n" marker)
if(marker EQUAL -1)
    message(FATAL_ERROR "${SOURCE} has no line @COMMANDS@ for the commands and options")
endif()
string(REPLACE "\n@COMMANDS@\n" "\n${section}" page "${page}")

get_filename_component(directory ${OUTPUT} DIRECTORY)
file(MAKE_DIRECTORY ${directory})
file(WRITE ${OUTPUT}.scd "${page}")
execute_process(COMMAND ${SCDOC} INPUT_FILE ${OUTPUT}.scd OUTPUT_FILE ${OUTPUT}
                RESULT_VARIABLE status ERROR_VARIABLE errors)
if(NOT status EQUAL 0)
    message(FATAL_ERROR "scdoc rejects ${OUTPUT}.scd: ${errors}")
endif()
