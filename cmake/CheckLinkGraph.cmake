# Fails when the kits' archive needs a symbol that only the Linux layer's
# archive defines: the kits sit below the platform, which links them, and
# must never call up into it.
#   cmake -DNM=nm -DKITS=libtw_kits.a -DPLATFORM=libtw_linux.a -DSTAMP=file -P CheckLinkGraph.cmake
#
# Only the Linux archive's strong definitions count (code, data): inline
# functions and templates are weak, emitted wherever they are used, and the
# kits may well share one with the platform.
foreach(var NM KITS PLATFORM STAMP)
	if(NOT ${var})
		message(FATAL_ERROR "CheckLinkGraph.cmake needs -D${var}=...")
	endif()
endforeach()

function(symbols archive options out)
	execute_process(COMMAND ${NM} ${options} ${archive}
		OUTPUT_VARIABLE text ERROR_VARIABLE errors RESULT_VARIABLE status)
	if(NOT status EQUAL 0)
		message(FATAL_ERROR "${NM} ${archive}: ${errors}")
	endif()
	string(REPLACE "\n" ";" lines "${text}")
	set(${out} "${lines}" PARENT_SCOPE)
endfunction()

# What the kits need and do not define themselves.
symbols(${KITS} "--undefined-only;--format=posix" kits_undefined)
symbols(${KITS} "--defined-only;--format=posix" kits_defined)
set(needed "")
foreach(line ${kits_undefined})
	if(line MATCHES "^([^ ]+) U")
		list(APPEND needed "${CMAKE_MATCH_1}")
	endif()
endforeach()
set(own "")
foreach(line ${kits_defined})
	if(line MATCHES "^([^ ]+) [A-Za-z]")
		list(APPEND own "${CMAKE_MATCH_1}")
	endif()
endforeach()
list(REMOVE_DUPLICATES needed)
if(own)
	list(REMOVE_ITEM needed ${own})
endif()

symbols(${PLATFORM} "--defined-only;--format=posix" linux_defined)
set(upward "")
foreach(line ${linux_defined})
	if(line MATCHES "^([^ ]+) [TDBR] ")
		list(FIND needed "${CMAKE_MATCH_1}" at)
		if(NOT at EQUAL -1)
			list(APPEND upward "${CMAKE_MATCH_1}")
		endif()
	endif()
endforeach()

if(upward)
	list(REMOVE_DUPLICATES upward)
	list(JOIN upward "\n  " shown)
	message(FATAL_ERROR "the kits (${KITS}) call into the Linux layer (${PLATFORM}); "
		"give them an interface or a hook in platform/kits/private instead:\n  ${shown}")
endif()
file(TOUCH ${STAMP})
