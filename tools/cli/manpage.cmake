# Writes the man page tagrove-cli(1): the prose of SOURCE (scdoc), with its
# line "@COMMANDS@" replaced by the commands and their options as the tool
# itself describes them, rendered by SCDOC into OUTPUT.
#
#   cmake -DSOURCE=tagrove-cli.1.scd -DTOOL=tagrove-cli -DSCDOC=scdoc
#         -DOUTPUT=tagrove-cli.1 -P manpage.cmake

# run_tool(VARIABLE ARGUMENTS...): the tool's standard output.
function(run_tool variable)
    execute_process(COMMAND ${TOOL} ${ARGN} OUTPUT_VARIABLE text RESULT_VARIABLE status)
    if(NOT status EQUAL 0)
        message(FATAL_ERROR "${TOOL} ${ARGN} failed: ${status}")
    endif()
    set(${variable} "${text}" PARENT_SCOPE)
endfunction()

# A text shown as it is: scdoc reads escapes even in a literal block.
function(literal variable text)
    string(REPLACE "\\" "\\\\" text "${text}")
    set(${variable} "```\n${text}```\n" PARENT_SCOPE)
endfunction()

# The commands are the lines "  NAME ..." under "Commands:" of --help.
run_tool(general --help)
string(REGEX MATCH "\nCommands:\n(  [^\n]*\n|        [^\n]*\n)*" listing "${general}")
string(REGEX MATCHALL "\n  [a-z]+" names "${listing}")

set(section "# COMMANDS\n\n")
foreach(name IN LISTS names)
    string(STRIP "${name}" name)
    run_tool(help help ${name})
    literal(help "${help}")
    string(APPEND section "## ${name}\n\n${help}\n")
endforeach()

file(READ ${SOURCE} page)
string(REPLACE "@COMMANDS@\n" "${section}" page "${page}")
get_filename_component(directory ${OUTPUT} DIRECTORY)
file(MAKE_DIRECTORY ${directory})
file(WRITE ${OUTPUT}.scd "${page}")
execute_process(COMMAND ${SCDOC} INPUT_FILE ${OUTPUT}.scd OUTPUT_FILE ${OUTPUT}
                RESULT_VARIABLE status ERROR_VARIABLE errors)
if(NOT status EQUAL 0)
    message(FATAL_ERROR "scdoc rejects ${SOURCE}: ${errors}")
endif()
