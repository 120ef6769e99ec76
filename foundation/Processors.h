#pragma once
// The processors this process may run on: its affinity mask (taskset, a
// container's cpuset), not every processor of the machine; at least 1.
// Pools never start more threads than this: surplus threads only take turns
// on the same cores and crowd out the UI thread.
unsigned UsableProcessorCount();
