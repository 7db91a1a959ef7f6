// How many threads a run may usefully start: the processors this process
// may run on, as the CPU affinity says (taskset, cgroups' cpusets, a batch
// system's placement), not every processor of the machine. Standard library
// and Linux only.
#pragma once

// The processors in this process's CPU affinity, at least 1; where the
// affinity cannot be read, the machine's processors.
unsigned UsableCores();
