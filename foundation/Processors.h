#pragma once
// The processors this process may run on: its affinity mask (taskset, a
// container's cpuset), not every processor of the machine; at least 1.
// Pools never start more threads than this: surplus threads only take turns
// on the same cores and crowd out the UI thread.
unsigned UsableProcessorCount();

// Nice steps (0..19 above the UI thread's) of the threads that work behind
// the window: under load the UI thread paints first, then what the user
// waits for (an import, the frames of the image shown), then what only
// saves a later wait.
enum ThreadPriorityStep : int {
    PriorityStepWorker = 2,   // pools, imports, frame loaders
    PriorityStepPreload = 4,  // images of a series read ahead
    PriorityStepThumbnail = 5 // pictures of the browser and the thumbnail pane
};
// Runs the calling thread `steps` nice levels below the process's main thread.
// Never raises it (a thread started from a lowered one keeps its level), and
// a refusal of the system leaves it as it is.
void LowerThisThreadPriority(int steps);
