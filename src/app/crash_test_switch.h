// The test builds' way to make the launcher crash on purpose, so that a test
// can read the crash report, or be killed part way through an update's
// commit. A shipping build does not contain it.
#pragma once

// The environment variable MORVANE_CRASH_TEST set to "main" makes the
// launcher fail on its main thread, "thread" on a thread of its own, "throw"
// throw a C++ exception that nobody catches on a thread of its own; anything
// else, or nothing, does nothing.
void CrashIfAskedForTest();

// The environment variable MORVANE_COMMIT_TEST_KILL set to n ends the
// launcher at once, as a kill does, before the n-th step of its commits
// that changes the game folder (counted from 1 in the process).
void KillInCommitIfAskedForTest();
