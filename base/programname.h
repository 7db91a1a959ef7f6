// The command-line tool's name as its messages and the system log give it:
// the tool and its mount server, which goes on in the background after the
// tool has returned, speak under one name.
#pragma once

inline constexpr char kProgramName[] = "tagrove-cli";
