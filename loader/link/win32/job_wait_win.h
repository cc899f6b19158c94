#pragma once
// The loader's wait for the end of a job: a message loop that also serves
// the worker's calls into the progress dialog and the dialog's keys; the
// worker posts a thread message when the job ends. Installed by the program.
#include "link/job_wait.h"

extern const LinkJobWait LINK_MessageLoopJobWait;
