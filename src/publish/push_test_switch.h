// The test builds' way to end the publisher part way through a push, as a
// kill does. A shipping build does not contain it.
#pragma once

// The environment variable MORVANE_PUSH_TEST_KILL set to n ends the
// publisher at once before its n-th upload (counted from 1).
void KillInPushIfAskedForTest();
